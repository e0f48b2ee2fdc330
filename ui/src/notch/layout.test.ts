import { describe, expect, it } from "vitest";
import { item, section } from "../lib/fixtures";
import {
  bandRect,
  buildCards,
  cardHeight,
  chooseLayout,
  gapRects,
  hitShapes,
  leaveArea,
  shrinkHeights,
  type Card,
  type LayoutInput,
  type PinInput,
} from "./layout";

const rows = (module: string, n: number) =>
  section(module, Array.from({ length: n }, (_, i) => item(`${module}:${i}`)));

function input(fields: Partial<LayoutInput>): LayoutInput {
  return {
    edge: "top",
    style: "notch",
    windowWidth: 1920,
    windowHeight: 600,
    pinGapFirst: 18,
    pinGap: 18,
    cards: buildCards({
      edge: fields.edge ?? "top", style: fields.style ?? "notch", bubble: false, bubbleWidth: null,
      expanded: false, verticalNotice: false, separate: false, cardSections: [], windowHeight: 600,
    }),
    pins: [],
    anchor: 960,
    open: false,
    lastUpwards: false,
    ...fields,
  };
}

describe("cardHeight", () => {
  it.each([
    ["no sections", [], 44],
    ["one empty section", [section("m", [])], 44],
    ["two sections of two rows", [rows("a", 2), rows("b", 2)], 18 + 104 + 15],
    ["a featured item and a row", [section("m", [item("m:f", { layout: "featured" }), item("m:r")])], 18 + 112],
  ])("%s", (_, sections, height) => expect(cardHeight(sections)).toBe(height));
});

describe("shrinkHeights", () => {
  it.each([
    ["fitting heights stay", [100, 200], 400, [100, 200]],
    ["the tallest shrinks first", [100, 300, 200], 500, [100, 200, 200]],
    ["ties go to the first, cut as far as the excess needs", [300, 300], 400, [100, 300]],
    ["never below 44", [100, 100], 50, [44, 44]],
  ])("%s", (_, heights, available, fitted) =>
    expect(shrinkHeights(heights, available)).toEqual(fitted),
  );
});

describe("buildCards", () => {
  const base = {
    edge: "top" as const, style: "notch" as const, bubble: false, bubbleWidth: null,
    expanded: true, verticalNotice: false, separate: false, windowHeight: 600,
  };

  it("joins two sections of two rows into one 380 × 137 card", () => {
    const cards = buildCards({ ...base, cardSections: [rows("a", 2), rows("b", 2)] });
    expect(cards.map(({ width, height, radius }) => [width, height, radius])).toEqual([[380, 137, 20]]);
  });

  it("separates cards and shrinks the tallest to fit the window", () => {
    const cards = buildCards({
      ...base, separate: true, cardSections: [rows("a", 10), rows("b", 20), rows("c", 2)],
    });
    const heights = cards.map((card) => card.height);
    expect(heights.reduce((a, b) => a + b)).toBe(600 - 16);
    expect(heights[2]).toBe(18 + 52);
    expect(cards.map((card) => card.radius)).toEqual([20, 16, 16]);
  });

  it("gives a side-edge bubble the measured width within its bounds", () => {
    const bubble = { ...base, edge: "left" as const, expanded: false, bubble: true, cardSections: [] };
    expect(buildCards({ ...bubble, bubbleWidth: null })[0]?.width).toBe(44);
    expect(buildCards({ ...bubble, bubbleWidth: 500 })[0]?.width).toBe(380);
    expect(buildCards({ ...bubble, bubbleWidth: 120 })[0]).toMatchObject({ width: 120, height: 36 });
  });

  it("raises the first card to the folded height and draws notice cards 44 high", () => {
    const notice = buildCards({ ...base, edge: "left", expanded: false, verticalNotice: true, cardSections: [rows("a", 1)] });
    expect(notice).toEqual([{ width: 380, height: 120, radius: 20, sections: [] }]);
  });
});

describe("chooseLayout", () => {
  it("centres the folded top notch on its anchor", () => {
    const layout = chooseLayout(input({}));
    expect(layout.rects[0]).toEqual({ x: 810, y: 0, width: 300, height: 36 });
    const shapes = hitShapes({
      layout, cards: input({}).cards, edge: "top", attached: true, flare: 6, pinFlare: 6,
      shift: { x: 0, y: 0 }, band: null,
    });
    expect(shapes).toEqual([
      { key: "notch", shape: { x: 810, y: 0, width: 300, height: 36, radius: 14, attached: true, flare: 6 } },
    ]);
  });

  it("puts the opened card on the anchor", () => {
    const cards = [{ width: 380, height: 137, radius: 20, sections: [] }];
    expect(chooseLayout(input({ cards, open: true })).rects[0]?.x).toBe(770);
  });

  it("places a measured right pin after the notch with the first gap", () => {
    const pin: PinInput = { section: rows("media", 1), open: false, measured: 100, wantsBubble: false };
    pin.section.pin = "right";
    const layout = chooseLayout(input({ pins: [pin] }));
    expect(layout.pins[0]).toMatchObject({ rect: { x: 1128, y: 0, width: 100, height: 36 }, radius: 14, open: false });
    const shapes = hitShapes({
      layout, cards: input({}).cards, edge: "top", attached: true, flare: 6, pinFlare: 6,
      shift: { x: 0, y: -34 }, band: bandRect(layout, "top", 1920, 600),
    });
    expect(shapes.map((s) => s.key)).toEqual(["notch", "pin:media", "band"]);
    expect(shapes[1]?.shape).toEqual({ x: 1128, y: -34, width: 100, height: 36, radius: 14, attached: true, flare: 6 });
    // The band stays on the edge, from the notch's start to the pin's end.
    expect(shapes[2]?.shape).toEqual({ x: 810, y: 0, width: 418, height: 2, radius: 0, attached: false, flare: 0 });
  });

  it("moves the whole layout right when a left pin would start before the window", () => {
    const pin: PinInput = { section: section("media", [item("media:t")], { pin: "left" }), open: false, measured: 100, wantsBubble: false };
    const layout = chooseLayout(input({ anchor: 200, pins: [pin] }));
    expect(layout.begin).toBe(0);
    expect(layout.pins[0]?.rect.x).toBe(0);
    expect(layout.rects[0]?.x).toBe(118);
  });

  it("opens upwards from the bottom of a side notch when downwards does not fit", () => {
    const cards: Card[] = [{ width: 380, height: 300, radius: 20, sections: [] }];
    const down = chooseLayout(input({ edge: "left", windowWidth: 400, windowHeight: 1080, anchor: 300, cards, open: true }));
    expect(down).toMatchObject({ upwards: false, start: 240 });
    const up = chooseLayout(input({ edge: "left", windowWidth: 400, windowHeight: 1080, anchor: 1000, cards, open: true }));
    expect(up.upwards).toBe(true);
    // Its bottom is where the folded notch's bottom was.
    expect((up.rects[0]?.y ?? 0) + 300).toBe(940 + 120);
  });

  it("stacks separate cards with gaps, and reports the gaps and the leave area", () => {
    const cards: Card[] = [
      { width: 380, height: 100, radius: 20, sections: [] },
      { width: 380, height: 60, radius: 16, sections: [] },
    ];
    const layout = chooseLayout(input({ cards, open: true }));
    expect(layout.rects.map((r) => r.y)).toEqual([0, 108]);
    const gaps = gapRects(layout.rects);
    expect(gaps).toEqual([{ x: 770, y: 100, width: 380, height: 8 }]);
    expect(leaveArea(layout.rects, gaps)).toEqual({ x: 770, y: 0, width: 380, height: 168 });
  });

  it("stacks cards from the bottom on the bottom edge", () => {
    const cards: Card[] = [
      { width: 380, height: 100, radius: 20, sections: [] },
      { width: 380, height: 60, radius: 16, sections: [] },
    ];
    const layout = chooseLayout(input({ edge: "bottom", cards, open: true }));
    expect(layout.rects.map((r) => r.y)).toEqual([500, 432]);
  });
});
