// Turning a companion definition into what the page draws: the animation to play for a tone or
// a mood, the scenes woven into the loop, the vector paths of each picture stored once, the
// colour, and the per-item clock that lets an animation go on where it was when redrawn.
import type { Tone } from "../lib/types";
import type { CompanionAnimation, CompanionDefinition, Mood, Picture } from "./definition";

/** The resting picture, held still. */
function still(definition: CompanionDefinition): CompanionAnimation {
  const neutral = definition.animations.neutral;
  const picture = neutral?.intro?.[0] ?? neutral?.frames[0];
  return { fps: 1, frames: picture === undefined ? [] : [picture] };
}

export function moodAnimation(definition: CompanionDefinition, mood: Mood): CompanionAnimation {
  const own = definition.moods[mood];
  if (own !== undefined) return own;
  const a = definition.animations;
  const fallback = { alarm: a.attention, dance: a.active, run: a.active, petted: a.success, sleep: a.neutral };
  return (fallback as Partial<Record<Mood, CompanionAnimation | undefined>>)[mood] ?? still(definition);
}

/** A generator of numbers in [0, 1) from a 32-bit seed (mulberry32). */
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 1831565813) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** The most pictures the loop with its scenes woven in may hold. */
export const STRIP_FRAMES = 65_536;

/** The loop with the scenes in a shuffled order, each after a pass of the calm loop. */
export function shuffleScenes(animation: CompanionAnimation, startMs: number): CompanionAnimation {
  const scenes = animation.scenes;
  if (scenes === undefined || scenes.length === 0) return animation;
  const draw = mulberry32(Math.floor(startMs) || 1);
  const order = scenes.map((_, i) => i);
  for (let i = order.length - 1; i >= 1; i--) {
    const j = Math.floor(draw() * (i + 1));
    [order[i], order[j]] = [order[j]!, order[i]!];
  }
  // A pass of the loop goes before every scene, so a pack may name 65,536 pictures in all and
  // still ask for a loop of a billion (32,768 calm pictures, 32,767 one-picture scenes). The
  // woven loop stops taking scenes once it holds STRIP_FRAMES pictures; the first scene always
  // goes in. Real packs stay far below and keep every scene.
  const frames: Picture[] = [];
  for (const index of order) {
    const scene = scenes[index]!;
    if (frames.length > 0 && frames.length + animation.frames.length + scene.length > STRIP_FRAMES) break;
    for (const picture of animation.frames) frames.push(picture);
    for (const picture of scene) frames.push(picture);
  }
  return { fps: animation.fps, intro: animation.intro, frames };
}

/**
 * One path per character: a one-pixel-high rectangle per run of that character in a row. Each
 * path is joined once from its runs: adding a run at a time would leave the engine a chain of
 * every partial text, many times the path's size, for a picture with a change at every pixel.
 */
export function framePaths(picture: Picture): { char: string; d: string }[] {
  const runs = new Map<string, string[]>();
  picture.forEach((row, y) => {
    let x = 0;
    while (x < row.length) {
      const char = row[x]!;
      let n = 1;
      while (x + n < row.length && row[x + n] === char) n++;
      if (char !== ".") {
        let list = runs.get(char);
        if (list === undefined) runs.set(char, (list = []));
        list.push(`M${x} ${y}h${n}v1h-${n}z`);
      }
      x += n;
    }
  });
  return [...runs.entries()]
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([char, list]) => ({ char, d: list.join("") }));
}

export interface Strip {
  pictures: { char: string; d: string }[][]; // each once, laid side by side in this order
  frames: number[]; // intro then loop, each an index into pictures
  intro: number;
  loop: number;
  fps: number;
}

/**
 * Every frame of the intro and the loop, identical pictures stored once. A picture that frames
 * share (a custom pack names each of its pictures as one) is traced once, however often it is
 * named.
 */
export function buildStrip(animation: CompanionAnimation): Strip {
  const pictures: { char: string; d: string }[][] = [];
  // Pictures are told apart by their rows, before any tracing: a traced picture can be ten times
  // the size of its rows, and alike pictures are traced once.
  const seen = new Map<string, number>();
  const known = new Map<Picture, number>();
  const frames: number[] = [];
  const intro = animation.intro ?? [];
  const add = (picture: Picture) => {
    let index = known.get(picture);
    if (index === undefined) {
      const key = picture.join("\n");
      index = seen.get(key);
      if (index === undefined) {
        index = pictures.length;
        pictures.push(framePaths(picture));
        seen.set(key, index);
      }
      known.set(picture, index);
    }
    frames.push(index);
  };
  intro.forEach(add);
  animation.frames.forEach(add);
  return { pictures, frames, intro: intro.length, loop: animation.frames.length, fps: animation.fps };
}

/** From `offset` (a share of the animation) on, the strip is moved by `transform`. */
export type StripKeyframe = {
  offset: number;
  transform: string;
  easing: "step-end";
};

/** One of the two animations that move a strip, in Web Animations terms; times in ms. */
export interface StripMove {
  id: "companion-intro" | "companion-loop";
  keyframes: StripKeyframe[];
  timing: {
    duration: number;
    delay: number;
    iterations: number;
    fill: "forwards" | "none";
    easing: "linear";
  };
}

/**
 * The keyframes that show frames `from` to `to` of a strip whose pictures lie side by side, each
 * once: one where the picture changes, held until the next (step-end), and the picture `end` at
 * the very end. The engine sleeps from one change to the next, so a picture held for several
 * frames costs one drawing, not one per frame.
 */
function keyframes(strip: Strip, from: number, to: number, end: number): StripKeyframe[] {
  const slot = (picture: number): StripKeyframe["transform"] =>
    `translateX(${(-100 * picture) / strip.pictures.length}%)`;
  const list: StripKeyframe[] = [];
  for (let i = from; i < to; i++) {
    if (i > from && strip.frames[i] === strip.frames[i - 1]) continue;
    list.push({ offset: (i - from) / (to - from), transform: slot(strip.frames[i]!), easing: "step-end" });
  }
  list.push({ offset: 1, transform: slot(end), easing: "step-end" });
  return list;
}

/**
 * How a strip moves `elapsedMs` after its start: the intro once, held on the first loop picture
 * at its end, then the loop over and over. Negative delays put a strip drawn again later at the
 * frame it had reached. Before either starts (a start a moment ahead) the strip rests on its
 * first picture, which is the first frame's. A strip that never changes picture does not move.
 */
export function stripMoves(strip: Strip, elapsedMs: number): StripMove[] {
  if (strip.pictures.length <= 1 || !(strip.fps > 0)) return [];
  const introMs = (strip.intro * 1000) / strip.fps;
  const first = strip.frames[strip.intro]!;
  const moves: StripMove[] = [];
  if (strip.intro > 0) {
    moves.push({
      id: "companion-intro",
      keyframes: keyframes(strip, 0, strip.intro, first),
      timing: { duration: introMs, delay: -elapsedMs, iterations: 1, fill: "forwards", easing: "linear" },
    });
  }
  const loop = keyframes(strip, strip.intro, strip.frames.length, first);
  if (loop.length > 2) {
    moves.push({
      id: "companion-loop",
      keyframes: loop,
      timing: {
        duration: (strip.loop * 1000) / strip.fps,
        delay: introMs - elapsedMs,
        iterations: Infinity,
        fill: "none",
        easing: "linear",
      },
    });
  }
  return moves;
}

/** How far down the drawn part of the resting picture must move to sit centred, per height. */
export function restingShift(definition: CompanionDefinition): number {
  const picture = still(definition).frames[0];
  const h = definition.height;
  if (picture === undefined || h <= 0) return 0;
  let first = -1;
  let last = -1;
  picture.forEach((row, y) => {
    if (/[^.]/.test(row)) {
      if (first < 0) first = y;
      last = y;
    }
  });
  const centre = first < 0 ? h / 2 : (first + last + 1) / 2;
  return (h / 2 - centre) / h;
}

function colorValue(color: string): string {
  return color.startsWith("#") ? color : `var(--companion-${color.replace(/[^a-z]/g, "")})`;
}

function softened(color: string): string {
  return `color-mix(in srgb, ${color} 60%, var(--notch-bg))`;
}

/** The CSS colour of "#" pixels for a tone, a chosen colour and the darker option. */
export function spriteColor(tone: Tone, color: string | null, dimmed: boolean): string {
  if (tone === "active") {
    const base = color !== null ? colorValue(color) : "var(--tone-active)";
    return dimmed ? softened(base) : base;
  }
  if (tone === "neutral") return color !== null ? softened(colorValue(color)) : "var(--tone-neutral)";
  return `var(--tone-${tone})`;
}

const clocks = new Map<string, { key: string; start: number }>();

/** The start of an item's animation for a state key: kept while the key stays the same. */
export function animationStart(item: string, key: string, now: number): number {
  const clock = clocks.get(item);
  if (clock !== undefined && clock.key === key) return clock.start;
  clocks.set(item, { key, start: now });
  return now;
}
