import { cleanup, render } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import ScrollingLabel from "./ScrollingLabel.svelte";

// jsdom lays nothing out: the text is `textWidth` px wide in a 300 px box.
let textWidth = 0;

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(HTMLElement.prototype, "scrollWidth", "get").mockImplementation(() => textWidth);
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(() => 300);
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

function draw(text: string, scroll = true) {
  const onturn = vi.fn();
  const onscrolled = vi.fn();
  const result = render(ScrollingLabel, { text, scroll, onturn, onscrolled });
  return { ...result, onturn, onscrolled };
}

describe("ScrollingLabel", () => {
  it.each([
    ["1 px too wide", 301, true, false],
    ["31 px too wide without scroll", 331, false, false],
  ])("stays still %s", async (_, width, scroll) => {
    textWidth = width;
    const { onturn, container } = draw("Song", scroll);
    await tick();
    expect(onturn).toHaveBeenCalledWith(0);
    expect(container.querySelector(".moving")).toBeNull();
  });

  it("scrolls a text 31 px too wide once, then rests until the text changes", async () => {
    textWidth = 331;
    const { onturn, onscrolled, container, rerender } = draw("A long title");
    await tick();
    const travel = (31 / 30) * 1000;
    expect(onturn).toHaveBeenLastCalledWith(2000 + travel + 1500 + 300);
    expect(container.querySelector(".label.marquee.moving")).not.toBeNull();

    vi.advanceTimersByTime(2000 + travel + 1500 + 600);
    await tick();
    expect(onscrolled).toHaveBeenCalledTimes(1);
    expect(container.querySelector(".moving")).toBeNull();

    // The same text again (a new snapshot): it stays put.
    await rerender({ text: "A long title" });
    await rerender({ dimmed: true });
    expect(onturn).toHaveBeenCalledTimes(1);

    await rerender({ text: "Another long title" });
    expect(onturn).toHaveBeenCalledTimes(2);
    expect(container.querySelector(".moving")).not.toBeNull();
  });
});
