// The shape of a companion as both the built-ins and the custom packs give it: pictures are
// rows of characters, "." empty, "#" the companion's colour, anything else a palette key.
import type { CompanionSize, Tone } from "../lib/types";

export type Picture = string[];

export interface CompanionAnimation {
  fps: number;
  intro?: Picture[];
  frames: Picture[];
  scenes?: Picture[][];
}

export interface CompanionDefinition {
  width: number;
  height: number;
  palette?: Record<string, string>;
  animations: Record<string, CompanionAnimation | undefined>;
  moods: Record<string, CompanionAnimation | undefined>;
}

/**
 * A custom companion's definition as the companion list carries it: each picture once, and
 * animations naming pictures by their place in `pictures`. A pack may name one picture tens of
 * thousands of times, so a list of numbers stands where copies would be; a state that plays
 * another (success without its own plays neutral) is given as that state's name.
 */
export interface ListedAnimation {
  fps: number | null;
  intro?: number[];
  frames: number[];
  scenes?: number[][];
}

export interface ListedDefinition {
  width: number;
  height: number;
  palette?: Record<string, string>;
  pictures: Picture[];
  animations: Record<string, ListedAnimation | string>;
  moods: Record<string, ListedAnimation | string>;
}

/**
 * The definition to draw from the listed one. Every frame is the listed picture itself, never a
 * copy, and a state given by another's name is that very animation. Null for a definition whose
 * animations name a picture or a state it does not have.
 */
export function readDefinition(listed: ListedDefinition): CompanionDefinition | null {
  const pictures = listed.pictures;
  const list = (indices: number[]): Picture[] | null => {
    const out: Picture[] = new Array(indices.length);
    for (let i = 0; i < indices.length; i++) {
      const picture = pictures[indices[i]!];
      if (picture === undefined) return null;
      out[i] = picture;
    }
    return out;
  };
  const read = (map: Record<string, ListedAnimation | string>) => {
    const out: Record<string, CompanionAnimation | undefined> = {};
    for (const [name, value] of Object.entries(map)) {
      if (typeof value === "string") continue;
      const frames = list(value.frames);
      const intro = value.intro === undefined ? [] : list(value.intro);
      const scenes = value.scenes?.map(list);
      if (frames === null || intro === null || scenes?.includes(null)) return null;
      const animation: CompanionAnimation = { fps: value.fps ?? NaN, frames };
      if (intro.length > 0) animation.intro = intro;
      if (scenes !== undefined) animation.scenes = scenes as Picture[][];
      out[name] = animation;
    }
    for (const [name, value] of Object.entries(map)) {
      if (typeof value !== "string") continue;
      const same = out[value];
      if (same === undefined || typeof map[value] === "string") return null;
      out[name] = same;
    }
    return out;
  };
  const animations = read(listed.animations);
  const moods = read(listed.moods);
  if (animations === null || moods === null) return null;
  const definition: CompanionDefinition = { width: listed.width, height: listed.height, animations, moods };
  if (listed.palette !== undefined) definition.palette = listed.palette;
  return definition;
}

export const STATE_NAMES = ["neutral", "active", "attention", "question", "success", "error"] as const;
export const MOOD_ORDER = ["idle", "dance", "run", "watch", "petted", "stretch", "sleep", "alarm"] as const;
export type Mood = (typeof MOOD_ORDER)[number];

/** Picture heights in CSS px: in a notch row, and in compact places (folded notch, pins). */
export const COMPANION_SIZES: Record<CompanionSize, { row: number; compact: number }> = {
  small: { row: 16, compact: 16 },
  medium: { row: 20, compact: 24 },
  large: { row: 24, compact: 32 },
};
export const RATIO = 1.5;
export const OVERLAP = 0.22;

/** The width a notch row keeps for a companion: what shows once its overlap is taken off. */
export function companionSlotWidth(size: CompanionSize): number {
  return (COMPANION_SIZES[size] ?? COMPANION_SIZES.medium).row * (RATIO - 2 * OVERLAP);
}

export function moodTone(mood: Mood): Tone {
  return mood === "alarm" ? "attention" : "active";
}
