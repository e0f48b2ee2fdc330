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
