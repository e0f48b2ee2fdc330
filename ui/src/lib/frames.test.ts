import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LATE_MS, newestPerFrame } from "./frames";

describe("newestPerFrame", () => {
  // Frames come when the test draws one.
  let asked: (() => void)[];
  const drawFrame = () => {
    const due = asked;
    asked = [];
    for (const run of due) run();
  };
  let taken: number[];
  let give: (value: number) => void;

  beforeEach(() => {
    vi.useFakeTimers();
    asked = [];
    taken = [];
    give = newestPerFrame(
      (value: number) => taken.push(value),
      (run) => asked.push(run),
    );
  });
  afterEach(() => vi.useRealTimers());

  it("takes a value at once after a quiet frame, and the newest of a burst at the next frame", () => {
    give(1);
    expect(taken).toEqual([1]);
    for (let i = 2; i <= 500; i++) give(i);
    expect(taken).toEqual([1]);
    drawFrame();
    expect(taken).toEqual([1, 500]);

    // One per frame while values keep coming, in order, the last one always taken.
    give(501);
    give(502);
    expect(taken).toEqual([1, 500]);
    drawFrame();
    give(503);
    drawFrame();
    expect(taken).toEqual([1, 500, 502, 503]);

    // Quiet frames ask for no more frames; the next value is taken at once again.
    drawFrame();
    expect(asked).toEqual([]);
    give(504);
    expect(taken).toEqual([1, 500, 502, 503, 504]);
  });

  it("takes what waits after a while when no frame comes, and keeps to frames once they do", () => {
    give(1);
    give(2);
    give(3);
    vi.advanceTimersByTime(LATE_MS - 1);
    expect(taken).toEqual([1]);
    vi.advanceTimersByTime(1);
    expect(taken).toEqual([1, 3]);

    give(4);
    vi.advanceTimersByTime(LATE_MS);
    expect(taken).toEqual([1, 3, 4]);

    // The frames come back: nothing waits, so the next value is taken at once.
    drawFrame();
    give(5);
    expect(taken).toEqual([1, 3, 4, 5]);
    give(6);
    drawFrame();
    expect(taken).toEqual([1, 3, 4, 5, 6]);
    // A frame took it before the timer: the timer takes nothing twice.
    vi.advanceTimersByTime(LATE_MS * 2);
    expect(taken).toEqual([1, 3, 4, 5, 6]);
  });
});
