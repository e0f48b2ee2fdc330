import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FRAME_MS, newestPerFrame } from "./frames";

describe("newestPerFrame", () => {
  let now = 1000;
  beforeEach(() => {
    vi.useFakeTimers();
    now = 1000;
  });
  afterEach(() => vi.useRealTimers());

  const advance = (ms: number) => {
    now += ms;
    vi.advanceTimersByTime(ms);
  };

  it("takes a value at once after a quiet frame, and the newest of a burst at the frame's end", () => {
    const taken: number[] = [];
    const give = newestPerFrame((value: number) => taken.push(value), () => now);

    give(1);
    expect(taken).toEqual([1]);
    for (let i = 2; i <= 500; i++) give(i);
    expect(taken).toEqual([1]);
    advance(FRAME_MS);
    expect(taken).toEqual([1, 500]);

    // A later burst: one per frame, in order, the last one always taken.
    advance(FRAME_MS * 3);
    give(501);
    give(502);
    advance(FRAME_MS / 2);
    give(503);
    advance(FRAME_MS);
    expect(taken).toEqual([1, 500, 501, 503]);
    advance(FRAME_MS * 4);
    expect(taken).toEqual([1, 500, 501, 503]);
  });
});
