import { describe, expect, it } from "vitest";
import { readCompanionList } from "./companions.svelte";

// One listed entry; `change` alters a fresh copy, as a new list from the shell would be.
const entry = (id: string, change: (e: Record<string, unknown>) => void = () => {}) => {
  const e: Record<string, unknown> = {
    id,
    name: `Pack ${id}`,
    definition: {
      width: 2,
      height: 1,
      palette: { r: "#ff0000" },
      pictures: [["#r"], ["r#"]],
      animations: { neutral: { fps: 4, frames: [0, 1] }, active: "neutral" },
      moods: {},
    },
    error: null,
  };
  change(e);
  return e;
};
const def = (e: Record<string, unknown>) => e.definition as Record<string, any>;

describe("the companion list read again", () => {
  const cases: [string, (e: Record<string, unknown>) => void, boolean][] = [
    ["listed as before", () => {}, true],
    ["renamed", (e) => (e.name = "Other"), false],
    ["with a picture changed", (e) => (def(e).pictures[1] = ["rr"]), false],
    ["with a frame changed", (e) => (def(e).animations.neutral.frames = [1, 0]), false],
    ["with a colour changed", (e) => (def(e).palette.r = "#00ff00"), false],
    ["with a mood added", (e) => (def(e).moods.sleep = { fps: null, frames: [0] }), false],
    ["refused since", (e) => ((e.definition = null), (e.error = "bad")), false],
  ];
  it.each(cases)("keeps the entry drawn before only when it is %s", (_, change, kept) => {
    const first = readCompanionList([entry("a"), entry("b")]);
    const again = readCompanionList([entry("a"), entry("b", change), entry("c")], first);
    expect(again.map((e) => e.id)).toEqual(["a", "b", "c"]);
    expect(again[0]).toBe(first[0]);
    expect(again[1] === first[1]).toBe(kept);
    if (!kept) expect(again[1]).toEqual(readCompanionList([entry("b", change)])[0]);
  });
});
