import { describe, expect, it } from "vitest";
import type { ContentSection } from "../lib/types";
import { BUILTIN_COMPANIONS } from "./builtins";
import { companionSlotWidth, type CompanionAnimation, type CompanionDefinition } from "./definition";
import { isNight, moodOf } from "./mood.svelte";
import {
  animationStart,
  buildStrip,
  framePaths,
  introEnd,
  moodAnimation,
  restingShift,
  shuffleScenes,
  spriteColor,
  stripSteps,
  type Strip,
  type StripStep,
} from "./sprite";

const A = ["#."];
const B = [".#"];
const C = ["##"];

describe("sprite pictures", () => {
  it("draws one rectangle per run of a character, one path per character in order", () => {
    expect(framePaths(["...####..", "bb.#....."])).toEqual([
      { char: "#", d: "M3 0h4v1h-4zM3 1h1v1h-1z" },
      { char: "b", d: "M0 1h2v1h-2z" },
    ]);
  });

  it("stores identical pictures once and keeps the intro before the loop", () => {
    const strip = buildStrip({ fps: 4, intro: [A, B], frames: [A, C, A] });
    expect(strip.pictures).toHaveLength(3);
    expect(strip.frames).toEqual([0, 1, 0, 2, 0]);
    expect([strip.intro, strip.loop]).toEqual([2, 3]);
  });

  it("weaves the scenes into the loop in an order fixed by the start time", () => {
    const animation: CompanionAnimation = { fps: 8, frames: [A], scenes: [[B], [C], [B, B]] };
    const first = shuffleScenes(animation, 1234);
    expect(shuffleScenes(animation, 1234)).toEqual(first);
    expect(first.frames).toHaveLength(3 + 4);
    expect(first.frames.filter((p) => p === A)).toHaveLength(3);
    const orders = new Set([1, 2, 3, 4, 5, 6, 7, 8].map((t) => JSON.stringify(shuffleScenes(animation, t).frames)));
    expect(orders.size).toBeGreaterThan(1);
    expect(shuffleScenes({ fps: 8, frames: [A] }, 5)).toEqual({ fps: 8, frames: [A] });
  });

  it("centres the drawn part of the resting picture", () => {
    const definition: CompanionDefinition = {
      width: 2,
      height: 4,
      animations: { neutral: { fps: 1, frames: [["..", "..", "##", "##"]] } },
      moods: {},
    };
    expect(restingShift(definition)).toBe(-0.25);
  });
});

describe("moods", () => {
  const molf = BUILTIN_COMPANIONS.molf!;
  it("falls back to state animations or the still resting picture", () => {
    expect(moodAnimation(molf, "sleep")).toBe(molf.animations.neutral);
    expect(moodAnimation(molf, "alarm")).toBe(molf.animations.attention);
    expect(moodAnimation(molf, "dance")).toBe(molf.moods.dance);
    const bare: CompanionDefinition = { ...molf, moods: {} };
    expect(moodAnimation(bare, "petted")).toBe(molf.animations.success);
    expect(moodAnimation(bare, "run")).toBe(molf.animations.active);
    expect(moodAnimation(bare, "watch")).toEqual({ fps: 1, frames: [molf.animations.neutral!.intro![0]] });
  });

  it("takes the first rule that matches: ringing, music, running, stretch, night, idle", () => {
    const section = (items: object[]): ContentSection =>
      ({ module: "m", items: items.map((i) => ({ ringing: false, activity: null, ...i })) }) as unknown as ContentSection;
    const cases: [object[], boolean, boolean, string][] = [
      [[{ ringing: true }, { activity: "music" }], true, true, "alarm"],
      [[{ activity: "running" }, { activity: "music" }], false, false, "dance"],
      [[{ activity: "running" }], true, true, "run"],
      [[], true, true, "stretch"],
      [[], false, true, "sleep"],
      [[], false, false, "idle"],
    ];
    for (const [items, stretch, night, mood] of cases) {
      expect(moodOf({ sections: [section(items)], stretch, night })).toBe(mood);
    }
    expect([22, 23, 0, 6, 7].map(isNight)).toEqual([false, true, true, true, false]);
  });
});

describe("colour and clock", () => {
  it("softens, keeps or replaces the chosen colour by tone", () => {
    const soft = (c: string) => `color-mix(in srgb, ${c} 60%, var(--notch-bg))`;
    const cases: [Parameters<typeof spriteColor>, string][] = [
      [["active", "sky", false], "var(--companion-sky)"],
      [["active", "#ff0000", true], soft("#ff0000")],
      [["active", null, false], "var(--tone-active)"],
      [["active", null, true], soft("var(--tone-active)")],
      [["neutral", "teal", false], soft("var(--companion-teal)")],
      [["neutral", null, true], "var(--tone-neutral)"],
      [["error", "pink", false], "var(--tone-error)"],
    ];
    for (const [args, color] of cases) expect(spriteColor(...args)).toBe(color);
  });

  it("keeps an item's start while its state key stays, and restarts on a new key", () => {
    expect(animationStart("x", "idle:0", 100)).toBe(100);
    expect(animationStart("x", "idle:0", 900)).toBe(100);
    expect(animationStart("x", "petted:1", 950)).toBe(950);
    expect(animationStart("x", "petted:2", 990)).toBe(990);
  });

  it("reserves the visible width of a row companion", () => {
    expect(companionSlotWidth("medium")).toBeCloseTo(21.2);
  });
});

// What the engine shows `at` seconds after the strip was drawn: the step animations applied as
// CSS does (delays, steps at the end of each interval, held end, the later animation winding
// over the earlier), turned back into a position in the strip.
function shownAt(strip: Strip, steps: StripStep[], at: number): number {
  const count = strip.frames.length;
  const end = introEnd(strip);
  let offset = 0; // percent of the strip's width
  for (const step of steps) {
    const local = at - step.delay;
    if (local < 0) continue;
    let progress: number;
    if (step.iterations !== "infinite" && local >= step.duration * step.iterations) {
      if (step.fill !== "forwards") continue;
      progress = 1;
    } else {
      progress = Math.floor(((local % step.duration) / step.duration) * step.steps) / step.steps;
    }
    const [from, to] = step.name === "companion-intro" ? [0, end] : [end, -100];
    offset = from + (to - from) * progress;
  }
  return Math.round((-offset / 100) * count) || 0;
}

describe("the frame shown", () => {
  const strip = buildStrip({ fps: 4, intro: [A, B], frames: [A, C, B] });

  it("plays the intro once, then the loop over and over, turning at the frame rate", () => {
    const cases: [number, number][] = [
      // ms after the clock's start, position in the strip
      [0, 0],
      [249, 0],
      [250, 1],
      [500, 2],
      [750, 3],
      [1000, 4],
      [1250, 2], // the loop again, not the intro
      [1260, 2],
      [3760, 3],
      [-40, 0], // a start a moment ahead
    ];
    for (const [ms, index] of cases) {
      // Drawn at the start and looked at later, or drawn again later and looked at at once.
      expect(shownAt(strip, stripSteps(strip, 0), ms / 1000), `${ms} ms, drawn at 0`).toBe(index);
      expect(shownAt(strip, stripSteps(strip, ms), 0), `drawn at ${ms} ms`).toBe(index);
    }
  });

  it("rests on the last frame once nothing changes any more", () => {
    const once = buildStrip({ fps: 10, intro: [A, B], frames: [C] });
    expect(stripSteps(once, 0).map((s) => s.name)).toEqual(["companion-intro"]);
    for (const [ms, index] of [[150, 1], [200, 2], [60_000, 2]] as const) {
      expect(shownAt(once, stripSteps(once, 0), ms / 1000), `${ms} ms`).toBe(index);
    }
    expect(stripSteps(buildStrip({ fps: 10, frames: [A] }), 500)).toEqual([]);
    expect(stripSteps(buildStrip({ fps: 0, frames: [A, B] }), 500)).toEqual([]);
  });

  it("times each animation by the frame rate and the clock", () => {
    const cases: [CompanionAnimation, number, StripStep[]][] = [
      [
        { fps: 8, intro: [A, B, A], frames: [B, C] },
        500,
        [
          { name: "companion-intro", duration: 0.375, steps: 3, delay: -0.5, iterations: 1, fill: "forwards" },
          { name: "companion-loop", duration: 0.25, steps: 2, delay: -0.125, iterations: "infinite", fill: "none" },
        ],
      ],
      [
        { fps: 5, frames: [A, B, C, B] },
        100,
        [{ name: "companion-loop", duration: 0.8, steps: 4, delay: -0.1, iterations: "infinite", fill: "none" }],
      ],
    ];
    for (const [animation, elapsed, steps] of cases) expect(stripSteps(buildStrip(animation), elapsed)).toEqual(steps);
  });
});
