import { describe, expect, it } from "vitest";
import { TIP_GAP, tipPlace, type Box } from "./tip";

const at = (left: number, top: number, width: number, height: number): Box => ({
  left,
  top,
  right: left + width,
  bottom: top + height,
});

// A list 300 wide and 80 high; a row 24 high at y 28 with two 20-wide buttons at its right end
// and a stepper's − and + before them.
const bounds = at(0, 0, 300, 80);
const row = at(8, 28, 284, 24);
const reset = at(248, 30, 20, 20);
const start = at(272, 30, 20, 20);
const minus = at(150, 30, 20, 20);
const plus = at(224, 30, 20, 20);

describe("tipPlace", () => {
  // target, the row's controls, tip width -> where it goes
  const cases: [string, Box, Box[], number, { left: number; top: number }][] = [
    ["left of the row's buttons, on their line", start, [reset, start], 60, { left: 248 - TIP_GAP - 60, top: 32 }],
    ["left of the stepper too", plus, [minus, plus, start], 60, { left: 150 - TIP_GAP - 60, top: 32 }],
    ["above the row when the line has no room", start, [at(20, 30, 20, 20), start], 60, {
      left: 252,
      top: 28 - TIP_GAP - 16,
    }],
  ];
  it.each(cases)("%s", (_, target, controls, width, place) => {
    const got = tipPlace(target, row, controls, bounds, width, 16);
    expect(got).toEqual({ ...place, left: Math.min(place.left, 300 - width) });
    const tip = at(got.left, got.top, width, 16);
    for (const c of controls) {
      expect(tip.right <= c.left || c.right <= tip.left || tip.bottom <= c.top || c.bottom <= tip.top).toBe(true);
    }
  });

  it("stays inside the list when no place is free", () => {
    const crowded = [at(0, 0, 300, 80)];
    const got = tipPlace(start, row, crowded, bounds, 60, 16);
    expect(got.left).toBeGreaterThanOrEqual(0);
    expect(got.left + 60).toBeLessThanOrEqual(300);
  });
});
