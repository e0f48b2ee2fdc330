import { describe, expect, it } from "vitest";
import { cardStagger, cornerRadius, flareBoxes, scrollPass, shapeUnion } from "./shape";
import type { Edge, Shape } from "./types";

describe("cornerRadius", () => {
  it.each<[Edge, string, string]>([
    ["top", "notch", "0 0 14px 14px"],
    ["bottom", "notch", "14px 14px 0 0"],
    ["left", "notch", "0 14px 14px 0"],
    ["right", "notch", "14px 0 0 14px"],
    ["top", "pill", "14px 14px 14px 14px"],
    ["right", "pill", "14px 14px 14px 14px"],
  ])("%s edge, %s style", (edge, style, css) =>
    expect(cornerRadius(edge, style as "notch" | "pill", 14)).toBe(css),
  );
});

describe("flareBoxes", () => {
  it.each<[Edge, Record<string, string>, string, Record<string, string>, string]>([
    ["top", { left: "-6px", top: "0" }, "0 100%", { right: "-6px", top: "0" }, "100% 100%"],
    ["bottom", { left: "-6px", bottom: "0" }, "0 0", { right: "-6px", bottom: "0" }, "100% 0"],
    ["left", { left: "0", top: "-6px" }, "100% 0", { left: "0", bottom: "-6px" }, "100% 100%"],
    ["right", { right: "0", top: "-6px" }, "0 0", { right: "0", bottom: "-6px" }, "0 100%"],
  ])("%s edge", (edge, firstStyle, firstCentre, secondStyle, secondCentre) => {
    const [first, second] = flareBoxes(edge, 6);
    expect(first).toEqual({ style: firstStyle, centre: firstCentre });
    expect(second).toEqual({ style: secondStyle, centre: secondCentre });
  });
});

describe("shapeUnion", () => {
  const shape = (fields: Partial<Shape>): Shape => ({
    x: 0, y: 0, width: 10, height: 10, radius: 14, attached: true, flare: 6, ...fields,
  });

  it.each<[string, Shape, Shape, Shape]>([
    [
      "a folded notch and the opened card",
      shape({ x: 810, width: 300, height: 36 }),
      shape({ x: 770, width: 380, height: 137, radius: 20, flare: 6 }),
      shape({ x: 770, width: 380, height: 137, radius: 14, flare: 6 }),
    ],
    [
      "apart shapes make their bounding box",
      shape({ x: 0, y: 0, width: 10, height: 10, attached: false, flare: 0 }),
      shape({ x: 20, y: 30, width: 5, height: 5, radius: 4 }),
      shape({ x: 0, y: 0, width: 25, height: 35, radius: 4, attached: false, flare: 6 }),
    ],
  ])("%s", (_, a, b, union) => {
    expect(shapeUnion(a, b)).toEqual(union);
    expect(shapeUnion(b, a)).toEqual(union);
  });
});

describe("cardStagger", () => {
  it("spreads three cards over 250 ms about 50 ms apart", () => {
    const stagger = cardStagger(250, 3);
    expect(stagger).toBeCloseTo(50.35, 2);
    expect([1, 2, 3].map((i) => Math.round(i * stagger))).toEqual([50, 101, 151]);
  });

  it.each([
    [250, 1, 70],
    [400, 1, 112],
    [250, 0, 0],
  ])("duration %i with %i cards: %f ms", (duration, n, ms) =>
    expect(cardStagger(duration, n)).toBeCloseTo(ms, 6),
  );
});

describe("scrollPass", () => {
  it.each([0, 1, 0.5, -3])("a text %s px too wide stays still", (overflow) =>
    expect(scrollPass(overflow)).toBeNull(),
  );

  it("a text 31 px too wide travels about 1033 ms after the 2000 ms hold", () => {
    const pass = scrollPass(31);
    expect(pass?.travel).toBeCloseTo(1033.33, 1);
    expect(pass?.reading).toBeCloseTo(2000 + 1033.33 + 1500 + 300, 1);
    expect(pass?.total).toBeCloseTo(2000 + 1033.33 + 1500 + 600, 1);
  });
});
