import Puzzle from "@lucide/svelte/icons/puzzle";
import { describe, expect, it } from "vitest";
import { moduleIcon, moduleUis } from "./registry";

describe("module registry", () => {
  it("has an entry for every module of the program", () => {
    const ids = ["blank", "claude-code", "clock", "companion", "media", "stopwatch", "timer", "volume"];
    expect(Object.keys(moduleUis).sort()).toEqual(ids);
    for (const id of ids) expect(moduleIcon(moduleUis, id)).not.toBe(Puzzle);
  });

  it.each(["weather", "", "constructor", "__proto__", "toString"])(
    "draws the unknown module %j as a puzzle piece",
    (id) => {
      expect(moduleIcon(moduleUis, id)).toBe(Puzzle);
    },
  );
});
