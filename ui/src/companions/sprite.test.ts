import { describe, expect, it } from "vitest";
import type { ContentSection } from "../lib/types";
import { BUILTIN_COMPANIONS } from "./builtins";
import {
  companionSlotWidth,
  type CompanionAnimation,
  type CompanionDefinition,
  type Picture,
} from "./definition";
import { isNight, moodOf } from "./mood.svelte";
import {
  animationStart,
  buildStrip,
  framePaths,
  moodAnimation,
  restingShift,
  shuffleScenes,
  spriteColor,
  STRIP_FRAMES,
  stripMoves,
  type Strip,
  type StripKeyframe,
  type StripMove,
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
    const strip = buildStrip({ fps: 4, intro: [A, B], frames: [A, C, [...A]] });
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

  it("keeps a woven loop within its bound however many scenes follow a long loop", () => {
    // 32,768 calm pictures and 32,767 one-picture scenes: within the pack's reference cap, but a
    // pass of the loop before every scene would make a billion pictures.
    const calm: Picture[] = Array.from({ length: 32_768 }, (_, i) => (i % 2 ? A : B));
    const scenes: Picture[][] = Array.from({ length: 32_767 }, () => [C]);
    const woven = shuffleScenes({ fps: 8, frames: calm, scenes }, 99);
    expect(woven.frames.length).toBeLessThanOrEqual(STRIP_FRAMES);
    expect(woven.frames.length).toBe(32_769);
    expect(woven.frames.at(-1)).toBe(C);
    // A loop longer than the bound still plays once with its first scene.
    const long: Picture[] = Array.from({ length: 70_000 }, () => A);
    expect(shuffleScenes({ fps: 8, frames: long, scenes: [[B]] }, 1).frames).toHaveLength(70_001);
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

// The picture the engine shows `at` ms after the strip was drawn: the animations applied as Web
// Animations do (delays, the intro held at its end, the later one over the earlier, each keyframe
// held until the next), turned back into a picture of the strip.
function shownAt(strip: Strip, moves: StripMove[], at: number): number {
  let shown = 0; // the strip unmoved
  for (const { keyframes, timing } of moves) {
    const local = at - timing.delay;
    if (local < 0) continue;
    let progress: number;
    if (local >= timing.duration * timing.iterations) {
      if (timing.fill !== "forwards") continue;
      progress = 1;
    } else {
      progress = (local % timing.duration) / timing.duration;
    }
    shown = pictureOf(strip, keyframes.filter((k) => k.offset <= progress).at(-1)!);
  }
  return shown;
}

function pictureOf(strip: Strip, keyframe: StripKeyframe): number {
  const shift = Number(/^translateX\((.+)%\)$/.exec(keyframe.transform)![1]); // of the strip's width
  return Math.round((-shift / 100) * strip.pictures.length) || 0;
}

// The picture of the frame due `at` ms after the start: the intro once, then the loop.
function dueAt(strip: Strip, at: number): number {
  const frame = Math.max(0, Math.floor((at * strip.fps) / 1000));
  return strip.frames[frame < strip.intro ? frame : strip.intro + ((frame - strip.intro) % strip.loop)]!;
}

describe("the picture shown", () => {
  const strip = buildStrip({ fps: 4, intro: [A, B], frames: [A, C, B] });

  it("plays the intro once, then the loop over and over, turning at the frame rate", () => {
    const cases: [number, number][] = [
      // ms after the clock's start, frame of the strip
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
    for (const [ms, frame] of cases) {
      // Drawn at the start and looked at later, or drawn again later and looked at at once.
      const picture = strip.frames[frame];
      expect(shownAt(strip, stripMoves(strip, 0), ms), `${ms} ms, drawn at 0`).toBe(picture);
      expect(shownAt(strip, stripMoves(strip, ms), 0), `drawn at ${ms} ms`).toBe(picture);
    }
  });

  it("has keyframes only where the picture changes, and shows every frame's picture in its time", () => {
    // Runs of one picture in the intro, in the loop, across the two and across the loop's end.
    const runs = buildStrip({ fps: 8, intro: [A, A, A, B, B], frames: [B, C, C, C, A, A, B, B] });
    const moves = stripMoves(runs, 0);
    expect(moves.map((m) => m.keyframes.map((k) => [k.offset, pictureOf(runs, k)])))
      .toEqual([
        [[0, 0], [3 / 5, 1], [1, 1]],
        [[0, 1], [1 / 8, 2], [4 / 8, 0], [6 / 8, 1], [1, 1]],
      ]);
    for (const drawnAt of [0, 700, 5130]) {
      const later = stripMoves(runs, drawnAt);
      for (let ms = drawnAt; ms < drawnAt + 3000; ms += 5) {
        expect(shownAt(runs, later, ms - drawnAt), `${ms} ms, drawn at ${drawnAt} ms`).toBe(dueAt(runs, ms));
      }
    }
  });

  it("rests on the last picture once nothing changes any more, and a single picture does not move", () => {
    for (const animation of [
      { fps: 10, intro: [A, B], frames: [C] },
      { fps: 10, intro: [A, B], frames: [C, C, C] },
    ]) {
      const once = buildStrip(animation);
      expect(stripMoves(once, 0).map((m) => m.id)).toEqual(["companion-intro"]);
      for (const [ms, picture] of [[150, 1], [200, 2], [60_000, 2]] as const) {
        expect(shownAt(once, stripMoves(once, 0), ms), `${ms} ms`).toBe(picture);
      }
    }
    expect(stripMoves(buildStrip({ fps: 10, frames: [A] }), 500)).toEqual([]);
    expect(stripMoves(buildStrip({ fps: 10, intro: [A], frames: [A, A] }), 500)).toEqual([]);
    expect(stripMoves(buildStrip({ fps: 0, frames: [A, B] }), 500)).toEqual([]);
  });

  it("times each animation by the frame rate and the clock, over a linear timing", () => {
    const cases: [CompanionAnimation, number, StripMove["timing"][]][] = [
      [
        { fps: 8, intro: [A, B, A], frames: [B, C] },
        500,
        [
          { duration: 375, delay: -500, iterations: 1, fill: "forwards", easing: "linear" },
          { duration: 250, delay: -125, iterations: Infinity, fill: "none", easing: "linear" },
        ],
      ],
      [
        { fps: 5, frames: [A, B, C, B] },
        100,
        [{ duration: 800, delay: -100, iterations: Infinity, fill: "none", easing: "linear" }],
      ],
    ];
    for (const [animation, elapsed, timings] of cases) {
      const moves = stripMoves(buildStrip(animation), elapsed);
      expect(moves.map((m) => m.timing)).toEqual(timings);
      for (const m of moves) expect(new Set(m.keyframes.map((k) => k.easing))).toEqual(new Set(["step-end"]));
    }
  });
});
