// The glyph of each action icon, and whether it is drawn filled.
import type { LucideIcon } from "@lucide/svelte";
import Minus from "@lucide/svelte/icons/minus";
import Pause from "@lucide/svelte/icons/pause";
import Play from "@lucide/svelte/icons/play";
import Plus from "@lucide/svelte/icons/plus";
import RotateCcw from "@lucide/svelte/icons/rotate-ccw";
import SkipBack from "@lucide/svelte/icons/skip-back";
import SkipForward from "@lucide/svelte/icons/skip-forward";
import Volume from "@lucide/svelte/icons/volume";
import Volume1 from "@lucide/svelte/icons/volume-1";
import Volume2 from "@lucide/svelte/icons/volume-2";
import VolumeX from "@lucide/svelte/icons/volume-x";
import type { Icon } from "../lib/types";

export interface ActionGlyph {
  icon: LucideIcon;
  filled: boolean;
}

export const ACTION_GLYPHS: Readonly<Record<Icon, ActionGlyph>> = {
  play: { icon: Play, filled: true },
  pause: { icon: Pause, filled: true },
  reset: { icon: RotateCcw, filled: false },
  volume_low: { icon: Volume, filled: false },
  volume_medium: { icon: Volume1, filled: false },
  volume_high: { icon: Volume2, filled: false },
  muted: { icon: VolumeX, filled: false },
  previous: { icon: SkipBack, filled: true },
  next: { icon: SkipForward, filled: true },
  minus: { icon: Minus, filled: false },
  plus: { icon: Plus, filled: false },
};

/** The glyph of an item's icon, or null for an icon this build does not know. */
export function actionGlyph(icon: Icon | null | undefined): ActionGlyph | null {
  if (icon === null || icon === undefined) return null;
  return Object.hasOwn(ACTION_GLYPHS, icon) ? ACTION_GLYPHS[icon] : null;
}
