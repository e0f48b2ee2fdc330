// Front-end registry of the notch modules: the glyph each module is drawn with and, for the
// modules that have one, the panel of its settings page. Panels are added as the modules get
// their settings pages.
import type { LucideIcon } from "@lucide/svelte";
import Clock from "@lucide/svelte/icons/clock";
import Hourglass from "@lucide/svelte/icons/hourglass";
import Music from "@lucide/svelte/icons/music";
import PawPrint from "@lucide/svelte/icons/paw-print";
import Puzzle from "@lucide/svelte/icons/puzzle";
import SquareDashed from "@lucide/svelte/icons/square-dashed";
import SquareTerminal from "@lucide/svelte/icons/square-terminal";
import Timer from "@lucide/svelte/icons/timer";
import Volume2 from "@lucide/svelte/icons/volume-2";
import type { Component } from "svelte";
import ClaudeCodePanel from "./claude-code/ClaudeCodePanel.svelte";
import ClockPanel from "./clock/ClockPanel.svelte";
import CompanionPanel from "./companion/CompanionPanel.svelte";
import MediaPanel from "./media/MediaPanel.svelte";
import TimerPanel from "./timer/TimerPanel.svelte";
import VolumePanel from "./volume/VolumePanel.svelte";

/** What a module's settings panel is given: its settings and a way to change them. */
export interface ModulePanelProps {
  /** The module's `settings` value from the settings view, unchanged. */
  data: unknown;
  /**
   * Sends `module_call` {id, action, args} for this module. Resolves to false when the module
   * refused it (the window then shows why); a form puts its stored value back on that.
   */
  call: (action: string, args?: unknown) => Promise<unknown>;
}

export interface ModuleUi {
  icon: LucideIcon;
  settings?: Component<ModulePanelProps>;
}

export type ModuleUis = Readonly<Record<string, ModuleUi>>;

export const moduleUis: ModuleUis = {
  blank: { icon: SquareDashed },
  "claude-code": { icon: SquareTerminal, settings: ClaudeCodePanel },
  clock: { icon: Clock, settings: ClockPanel },
  companion: { icon: PawPrint, settings: CompanionPanel },
  media: { icon: Music, settings: MediaPanel },
  stopwatch: { icon: Timer },
  timer: { icon: Hourglass, settings: TimerPanel },
  volume: { icon: Volume2, settings: VolumePanel },
};

/** The glyph of a module; one we do not know is drawn as a puzzle piece. */
export function moduleIcon(uis: ModuleUis, id: string): LucideIcon {
  return Object.hasOwn(uis, id) ? (uis[id]?.icon ?? Puzzle) : Puzzle;
}
