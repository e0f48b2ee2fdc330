import { describe, expect, it } from "vitest";
import { readDefinition, type ListedDefinition } from "./definition";
import { buildStrip } from "./sprite";

const listed = (animations: ListedDefinition["animations"], moods: ListedDefinition["moods"] = {}) => ({
  width: 3,
  height: 2,
  pictures: [
    ["#..", "..."],
    [".#.", "..."],
    ["..#", "..."],
  ],
  animations,
  moods,
});

describe("a listed definition", () => {
  it("shares its pictures and the animations that states play for others", () => {
    const definition = readDefinition(
      listed(
        {
          active: { fps: 8, intro: [2], frames: [1, 0, 1], scenes: [[2, 2]] },
          error: "active",
          neutral: { fps: 6, frames: new Array<number>(65535).fill(0) },
          success: "neutral",
        },
        { sleep: { fps: null, frames: [0] } },
      ),
    )!;
    const { active, neutral, error, success } = definition.animations;
    expect(error).toBe(active);
    expect(success).toBe(neutral);
    expect(active).toEqual({
      fps: 8,
      intro: [["..#", "..."]],
      frames: [[".#.", "..."], ["#..", "..."], [".#.", "..."]],
      scenes: [[["..#", "..."], ["..#", "..."]]],
    });
    // Every frame is the one picture itself, and it is traced once.
    expect(new Set(neutral!.frames).size).toBe(1);
    expect(neutral!.frames[65534]).toBe(active!.frames[1]);
    const strip = buildStrip(neutral!);
    expect(strip.pictures).toHaveLength(1);
    expect(strip.frames).toHaveLength(65535);
    expect(definition.moods.sleep!.fps).toBeNaN();
    expect(definition.palette).toBeUndefined();
  });

  const cases: [string, ListedDefinition["animations"]][] = [
    ["a picture it does not have", { neutral: { fps: 6, frames: [0, 3] } }],
    ["an intro picture it does not have", { neutral: { fps: 6, intro: [-1], frames: [0] } }],
    ["a state it does not have", { neutral: { fps: 6, frames: [0] }, success: "happy" }],
    ["a state that plays another in turn", { neutral: { fps: 6, frames: [0] }, error: "success", success: "neutral" }],
  ];
  it.each(cases)("is refused when it names %s", (_, animations) => {
    expect(readDefinition(listed(animations))).toBeNull();
  });
});
