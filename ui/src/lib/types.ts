// The payloads the back end sends to the notch: the content snapshot ("content-changed",
// `get_content`) and the status snapshot ("status-changed", `get_status`).

export type Tone = "neutral" | "active" | "attention" | "question" | "success" | "error";

export type Icon =
  | "play"
  | "pause"
  | "reset"
  | "volume_low"
  | "volume_medium"
  | "volume_high"
  | "muted"
  | "previous"
  | "next"
  | "minus"
  | "plus";

export type Edge = "top" | "bottom" | "left" | "right";
export type NotchStyle = "notch" | "pill";
export type NotchSpeed = "slow" | "normal" | "fast";
export type ModuleLayout = "joined" | "separate";
export type Appearance = "system" | "light" | "dark";
export type PinSide = "left" | "right";
export type CompanionSize = "small" | "medium" | "large";

export interface ItemAction {
  id: string;
  label: string;
  icon: Icon | null;
}

export interface ItemSlider {
  // Written as null by the back end when not finite.
  value: number | null;
  min: number | null;
  max: number | null;
  step: number | null;
  readonly: boolean;
}

export interface ItemStepper {
  value: string;
  decrease: ItemAction | null;
  increase: ItemAction | null;
  editable: boolean;
}

export interface ItemCompanion {
  id: string;
  size: CompanionSize;
  color: string | null;
  dimmed: boolean;
  reactive: boolean;
}

export interface ItemCompact {
  label: string;
  title: string;
}

export interface ContentItem {
  id: string;
  title: string;
  label: string;
  detail: string | null;
  tone: Tone;
  dot: boolean;
  companion: ItemCompanion | null;
  actions: ItemAction[];
  slider: ItemSlider | null;
  stepper: ItemStepper | null;
  quiet: boolean;
  pinQuiet: boolean | null;
  icon: Icon | null;
  iconAction: ItemAction | null;
  ringing: boolean;
  compact: ItemCompact | null;
  image: string | null;
  dimmed: boolean;
  activity: "music" | "running" | null;
  bubble: boolean;
  stack: string[];
  meter: boolean;
  outline: boolean;
  scroll: boolean;
  layout: "row" | "featured";
}

export interface ContentSection {
  module: string;
  items: ContentItem[];
  note: string | null;
  pin: PinSide | null;
  pinOpens: boolean;
  blank: boolean;
}

export interface ContentSnapshot {
  sections: ContentSection[];
  note: string | null;
}

export interface StatusSnapshot {
  soundEnabled: boolean;
  edge: Edge;
  style: NotchStyle;
  movable: boolean;
  layout: ModuleLayout;
  speed: NotchSpeed;
  appearance: Appearance;
  language: string;
  autoHide: boolean;
  autoHideDelayMs: number;
  pinFlares: boolean;
  notchColor: string | null;
  notchOpacity: number;
  notchGrain: number;
  anchor: number | null;
}

export const EMPTY_CONTENT: ContentSnapshot = { sections: [], note: null };

export const DEFAULT_STATUS: StatusSnapshot = {
  soundEnabled: true,
  edge: "top",
  style: "notch",
  movable: false,
  layout: "joined",
  speed: "normal",
  appearance: "system",
  language: "en",
  autoHide: false,
  autoHideDelayMs: 1000,
  pinFlares: true,
  notchColor: null,
  notchOpacity: 100,
  notchGrain: 0,
  anchor: null,
};

/** A rectangle in the notch window, logical px. */
export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A shape that must stay visible and clickable (`set_hit_area`). */
export interface Shape extends Rect {
  radius: number;
  attached: boolean;
  flare: number;
}
