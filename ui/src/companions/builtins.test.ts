import { describe, expect, it } from "vitest";
import { BUILTIN_COMPANIONS, HEIGHT, WIDTH, composeFrame, fallingParticles } from "./builtins";
import type { CompanionAnimation } from "./definition";

// [intro, loop, ...scene lengths] per animation.
const COUNTS: Record<string, Record<string, number[]>> = {
  molf: { neutral: [27, 12], active: [0, 79], attention: [0, 24], question: [0, 31], success: [8, 1], error: [6, 15], idle: [0, 28, 44, 31, 14, 16, 13, 10, 45], dance: [0, 16], run: [0, 8], watch: [0, 28], petted: [8, 1], stretch: [14, 1] },
  bloop: { neutral: [29, 16], active: [0, 136], attention: [0, 27], question: [0, 33], success: [12, 1], error: [3, 14], idle: [0, 31, 16, 33, 59, 11, 40], dance: [0, 16], run: [0, 8], watch: [0, 23], petted: [8, 1], stretch: [12, 1] },
  bit: { neutral: [21, 12], active: [0, 125], attention: [0, 27], question: [0, 33], success: [11, 1], error: [10, 14], idle: [0, 31, 12, 8, 15, 42, 40], dance: [0, 16], run: [0, 8], watch: [0, 23], petted: [11, 1], stretch: [12, 1] },
  miso: { neutral: [25, 12], active: [0, 87], attention: [0, 27], question: [0, 33], success: [8, 1], error: [6, 14], idle: [0, 32, 8, 10, 19, 43, 12], dance: [0, 16], run: [0, 8], watch: [0, 24], petted: [8, 1], stretch: [13, 1] },
};

function counts(animation: CompanionAnimation): number[] {
  return [animation.intro?.length ?? 0, animation.frames.length, ...(animation.scenes ?? []).map((s) => s.length)];
}

describe("built-in companions", () => {
  it("come in order with the frame counts, fps and moods they are drawn with", () => {
    expect(Object.keys(BUILTIN_COMPANIONS)).toEqual(["molf", "bloop", "bit", "miso"]);
    for (const [id, table] of Object.entries(COUNTS)) {
      const definition = BUILTIN_COMPANIONS[id]!;
      expect(definition.palette).toBeUndefined();
      expect(Object.keys(definition.moods).sort()).toEqual(["dance", "idle", "petted", "run", "stretch", "watch"]);
      for (const [name, expected] of Object.entries(table)) {
        const animation = definition.animations[name] ?? definition.moods[name];
        expect(counts(animation!), `${id} ${name}`).toEqual(expected);
        expect(animation!.fps).toBe(8);
        if (name !== "idle") expect(animation!.scenes).toBeUndefined();
      }
    }
  });

  it("draws every picture as 16 rows of 24 characters of '.' and '#', none of them empty", () => {
    for (const definition of Object.values(BUILTIN_COMPANIONS)) {
      const all = [...Object.values(definition.animations), ...Object.values(definition.moods)];
      for (const animation of all) {
        for (const picture of [...(animation!.intro ?? []), ...animation!.frames, ...(animation!.scenes ?? []).flat()]) {
          expect(picture).toHaveLength(HEIGHT);
          for (const row of picture) expect(row).toMatch(new RegExp(`^[.#]{${WIDTH}}$`));
          expect(picture.join("")).toContain("#");
        }
      }
    }
  }, 30000);

  it("cuts stamps at the edges and clears with 'o'", () => {
    expect(composeFrame(3, 2, [{ rows: ["####"], x: -1, y: 1 }, { rows: ["#", "o", "#"], x: 1, y: 0 }])).toEqual([
      ".#.",
      "#.#",
    ]);
  });

  it("lets the same confetti start above the picture and fall into it", () => {
    const first = fallingParticles(WIDTH, 14, 12);
    expect(fallingParticles(WIDTH, 14, 12)).toEqual(first);
    expect(first[0]!.some((stamp) => stamp.y < 0)).toBe(true);
    expect(first[11]!.every((stamp, i) => stamp.y === first[0]![i]!.y + 22)).toBe(true);
  });

  it("places the confetti by the generator's exact 32-bit steps", () => {
    // Worked out by hand from state 7, next = (state * 1103515245 + 12345) mod 2^31: particle
    // n takes draws 3n, 3n+1, 3n+2 for x, y and drift (-1 below one half).
    const start = [[14, -2], [16, -7], [23, -7], [7, -2], [21, -6], [0, -3]];
    const drift = [-1, -1, -1, 1, -1, 1];
    const frames = fallingParticles(24, 6, 3);
    const place = (t: number) => frames[t]!.map(({ x, y }) => [x, y + 0]);
    expect(place(0)).toEqual(start);
    expect(place(1)).toEqual(start.map(([x, y]) => [x, y! + 2]));
    expect(place(2)).toEqual(start.map(([x, y], i) => [x! + drift[i]!, y! + 4]));
  });
});
