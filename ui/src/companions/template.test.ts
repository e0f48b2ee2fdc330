import { describe, expect, it } from "vitest";
import { BUILTIN_COMPANIONS } from "./builtins";
import type { CompanionDefinition } from "./definition";
import { compressFrameRefs, templateLayout } from "./template";

describe("template pack", () => {
  it("writes runs of three or more as ranges", () => {
    const cases: [number[], (number | string)[]][] = [
      [[0, 1, 2, 3, 7, 8, 5, 5], ["0-3", 7, 8, 5, 5]],
      [[4, 5], [4, 5]],
      [[4, 5, 6], ["4-6"]],
      [[6, 5, 4], [6, 5, 4]],
      [[], []],
    ];
    for (const [numbers, refs] of cases) expect(compressFrameRefs(numbers)).toEqual(refs);
  });

  it("stores a picture used twice once, numbered in order of first use", () => {
    const a = ["#."];
    const b = [".#"];
    const definition: CompanionDefinition = {
      width: 2,
      height: 1,
      animations: { neutral: { fps: 8, intro: [b], frames: [a, b, a] } },
      moods: { idle: { fps: 8, frames: [a], scenes: [[b, a]] }, sleep: undefined },
    };
    const { pictures, animations } = templateLayout(definition);
    expect(pictures).toEqual([b, a]);
    expect(animations).toEqual({
      neutral: { fps: 8, intro: [0], frames: [1, 0, 1] },
      idle: { fps: 8, frames: [1], scenes: [[0, 1]] },
    });
  });

  it("keeps the built-in Bloop within the reader's 512 pictures, every animation at 8 fps", () => {
    const { pictures, animations } = templateLayout(BUILTIN_COMPANIONS.bloop!);
    expect(pictures.length).toBeLessThanOrEqual(512);
    expect(Object.keys(animations).slice(0, 6)).toEqual(["neutral", "active", "attention", "question", "success", "error"]);
    for (const spec of Object.values(animations)) expect(spec.fps).toBe(8);
  });
});
