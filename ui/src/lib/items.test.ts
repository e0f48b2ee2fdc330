import { describe, expect, it } from "vitest";
import {
  alertKind,
  allItems,
  companionRowWidth,
  featuredSection,
  isRinging,
  keepUnchanged,
  marks,
  moduleOfItem,
  newAlerts,
  representativeItem,
  singleItem,
  sliderPercent,
  speedMs,
} from "./items";
import { item, section, snapshot } from "./fixtures";
import type { Tone } from "./types";

describe("speedMs", () => {
  it.each([
    ["slow", 400],
    ["normal", 250],
    ["fast", 150],
  ] as const)("%s lasts %i ms", (speed, ms) => expect(speedMs(speed)).toBe(ms));
});

describe("representativeItem", () => {
  it.each<[Tone[], number | undefined]>([
    [[], undefined],
    [["neutral", "active"], 1],
    [["success", "question", "error", "attention"], 3],
    [["error", "attention", "attention"], 1],
    [["neutral", "neutral"], 0],
  ])("of %j is item %s", (tones, index) => {
    const items = tones.map((tone, i) => item(`m:${i}`, { tone }));
    expect(representativeItem(items)?.id).toBe(index === undefined ? undefined : `m:${index}`);
  });
});

describe("marks", () => {
  const companion = { id: "molf", size: "medium", color: null, dimmed: false, reactive: false } as const;

  it("shows four of five dotted items and hides one when one has a companion", () => {
    const items = [0, 1, 2, 3, 4].map((i) =>
      item(`m:${i}`, { dot: true, companion: i === 2 ? companion : null }),
    );
    const result = marks(items, 4);
    expect(result.shown).toHaveLength(4);
    expect(result.hidden).toBe(1);
  });

  it("shows every dot when no item has a companion", () => {
    const items = [0, 1, 2, 3, 4].map((i) => item(`m:${i}`, { dot: true }));
    expect(marks(items, 4)).toEqual({ shown: items, hidden: 0 });
  });

  it("keeps the most urgent marks, in list order, earlier items first on ties", () => {
    const tones: Tone[] = ["neutral", "success", "neutral", "attention", "neutral"];
    const items = tones.map((tone, i) => item(`m:${i}`, { dot: true, tone, companion }));
    const result = marks(items, 3);
    expect(result.shown.map((i) => i.id)).toEqual(["m:0", "m:1", "m:3"]);
    expect(result.hidden).toBe(2);
  });

  it("ignores items without a dot", () => {
    const items = [item("m:a", { dot: true }), item("m:b"), item("m:c", { dot: true })];
    expect(marks(items, 1).shown.map((i) => i.id)).toEqual(["m:a", "m:c"]);
  });
});

describe("alertKind", () => {
  it.each<[Tone, string | null]>([
    ["attention", "attention"],
    ["question", "attention"],
    ["success", "done"],
    ["error", "error"],
    ["active", null],
    ["neutral", null],
  ])("%s gives %s", (tone, kind) => expect(alertKind(tone)).toBe(kind));
});

describe("newAlerts", () => {
  it.each<[string, Tone | null, Tone, boolean]>([
    ["a new item with an alert tone", null, "success", true],
    ["an item turning to an alert tone", "active", "error", true],
    ["an item changing between alert tones", "attention", "question", true],
    ["an item staying on its alert tone", "attention", "attention", false],
    ["an item turning quiet", "attention", "neutral", false],
    ["a new item without an alert tone", null, "active", false],
  ])("%s: %s", (_, before, after, alerted) => {
    const previous = snapshot(before === null ? [] : [section("m", [item("m:x", { tone: before })])]);
    const next = snapshot([section("m", [item("m:x", { tone: after })])]);
    expect(newAlerts(previous, next).map((i) => i.id)).toEqual(alerted ? ["m:x"] : []);
  });
});

describe("featuredSection", () => {
  const live = (id: string, tone: Tone = "neutral", dimmed = false) => item(id, { tone, dimmed });

  it.each<[string, ReturnType<typeof section>[], string | undefined]>([
    [
      "the first of two sections with attention items",
      [section("a", [live("a:1")]), section("b", [live("b:1", "attention")]), section("c", [live("c:1", "attention")])],
      "b",
    ],
    [
      "attention beats an earlier error",
      [section("a", [live("a:1", "error")]), section("b", [live("b:1", "attention")])],
      "b",
    ],
    [
      "no alert, no blank: the first section with items",
      [section("a", []), section("b", [live("b:1")])],
      "b",
    ],
    [
      "no alert, clock before blank with a live item",
      [section("clock", [live("clock:now")]), section("blank", [], { blank: true }), section("media", [live("media:t")])],
      "clock",
    ],
    [
      "no alert, clock's only item dimmed before blank",
      [section("clock", [live("clock:now", "neutral", true)]), section("blank", [], { blank: true }), section("media", [live("media:t")])],
      undefined,
    ],
    ["nothing at all", [], undefined],
    ["an alert behind a blank section still wins", [section("blank", [], { blank: true }), section("m", [live("m:1", "success")])], "m"],
  ])("%s", (_, sections, module) => {
    expect(featuredSection(sections)?.module).toBe(module);
  });
});

describe("small helpers", () => {
  it("singleItem names only a lone item", () => {
    expect(singleItem([])).toBeNull();
    expect(singleItem([item("m:a")])).toBe("m:a");
    expect(singleItem([item("m:a"), item("m:b")])).toBeNull();
  });

  it("isRinging looks at every item", () => {
    expect(isRinging([section("a", [item("a:1")]), section("b", [item("b:1", { ringing: true })])])).toBe(true);
    expect(isRinging([section("a", [item("a:1")])])).toBe(false);
  });

  it("allItems keeps section order", () => {
    const sections = [section("a", [item("a:1"), item("a:2")]), section("b", [item("b:1")])];
    expect(allItems(sections).map((i) => i.id)).toEqual(["a:1", "a:2", "b:1"]);
  });

  it.each([
    ["clock:now", "clock"],
    ["claude-code:/home/x:y", "claude-code"],
    ["plain", "plain"],
  ])("moduleOfItem(%s) is %s", (id, module) => expect(moduleOfItem(id)).toBe(module));

  it.each<[number | null, number | null, number | null, number]>([
    [50, 0, 100, 50],
    [5, 0, 10, 50],
    [3, 3, 3, 0],
    [3, 5, 1, 0],
    [null, 0, 100, 0],
    [-10, -20, 0, 50],
  ])("sliderPercent(%s, %s, %s) is %s", (value, min, max, percent) =>
    expect(sliderPercent(value, min, max)).toBe(percent),
  );

  it.each([
    ["small", 16.96],
    ["medium", 21.2],
    ["large", 25.44],
  ] as const)("a %s companion is %s px wide in a row", (size, width) =>
    expect(companionRowWidth(size)).toBeCloseTo(width, 10),
  );
});

describe("keepUnchanged", () => {
  const rows = (details: string[]) =>
    section("claude-code", details.map((detail, i) => item(`claude-code:s${i}`, { label: "Working", detail })));

  it("keeps the objects of what did not change, and takes the new ones of what did", () => {
    const before = snapshot([section("clock", [item("clock:now", { label: "10:42" })]), rows(["a", "b"])]);
    const next = snapshot([section("clock", [item("clock:now", { label: "10:42" })]), rows(["a", "c"])]);
    const kept = keepUnchanged(before, next);

    expect(kept).toEqual(next);
    expect(kept.sections[0]).toBe(before.sections[0]);
    expect(kept.sections[1]).not.toBe(before.sections[1]);
    expect(kept.sections[1]!.items[0]).toBe(before.sections[1]!.items[0]);
    expect(kept.sections[1]!.items[1]).toBe(next.sections[1]!.items[1]);
  });

  it.each([
    ["a row gone", rows(["a"])],
    ["a row more", rows(["a", "b", "c"])],
    ["rows in another order", section("claude-code", [rows(["a", "b"]).items[1]!, rows(["a", "b"]).items[0]!])],
    ["a note of its own", { ...rows(["a", "b"]), note: "Busy" }],
    ["another pin", { ...rows(["a", "b"]), pin: "left" as const }],
  ])("gives a new section for %s, with the rows it kept", (_, changed) => {
    const before = snapshot([rows(["a", "b"])]);
    const kept = keepUnchanged(before, snapshot([changed]));

    expect(kept.sections[0]).toEqual(changed);
    expect(kept.sections[0]).not.toBe(before.sections[0]);
    for (const row of kept.sections[0]!.items) {
      const old = before.sections[0]!.items.find((earlier) => earlier.id === row.id);
      if (old !== undefined && old.detail === row.detail) expect(row).toBe(old);
      else expect(row).toBe(changed.items.find((given) => given.id === row.id));
    }
  });

  it("takes a section it did not have as it comes", () => {
    const next = snapshot([rows(["a"])]);
    expect(keepUnchanged(snapshot([]), next).sections[0]).toBe(next.sections[0]);
  });
});
