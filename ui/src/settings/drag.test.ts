import { describe, expect, it } from "vitest";
import { cardShift, dropOrder, moveDrag, startDrag } from "./drag";

// Four cards 50 px high, 10 px apart, the first at 100.
const tops = [100, 160, 220, 280];
const heights = [50, 50, 50, 50];

function dragged(from: number, by: number) {
  const start = startDrag(from, 500, tops, heights, 10);
  return moveDrag(start, 500 + by);
}

describe("moveDrag", () => {
  it.each([
    ["not moved", 1, 0, 1, 0],
    ["nudged down less than half a card", 1, 20, 1, 20],
    ["moved down past the next card's middle", 1, 40, 2, 40],
    ["moved down two places", 0, 125, 2, 125],
    ["moved up one place", 2, -40, 1, -40],
    ["moved up to the top", 3, -180, 0, -180],
    ["pulled far below the last card", 1, 1000, 3, 120],
    ["pulled far above the first card", 2, -1000, 0, -120],
  ])("%s", (_name, from, by, to, dy) => {
    const drag = dragged(from, by);
    expect(drag.to).toBe(to);
    expect(drag.dy).toBe(dy);
  });

  it("spans the dragged card and the gap", () => {
    expect(startDrag(0, 0, tops, heights, 10).span).toBe(60);
    expect(startDrag(0, 0, tops, heights, 0).span).toBe(50);
  });
});

describe("cardShift", () => {
  it("moves the cards between the two places aside", () => {
    const down = dragged(0, 125);
    expect([0, 1, 2, 3].map((i) => cardShift(down, i))).toEqual([125, -60, -60, 0]);
    const up = dragged(3, -120);
    expect([0, 1, 2, 3].map((i) => cardShift(up, i))).toEqual([0, 60, 60, -120]);
  });
});

describe("dropOrder", () => {
  const ids = ["a", "b", "c", "d"];
  it.each([
    [0, 125, ["b", "c", "a", "d"]],
    [3, -180, ["d", "a", "b", "c"]],
    [1, 0, ["a", "b", "c", "d"]],
  ])("card %s moved by %s px", (from, by, order) => {
    expect(dropOrder(ids, dragged(from, by))).toEqual(order);
  });
});
