// What the settings window works from: the back end's settings view, and the pure rules that
// turn it into what the pages show and send.
import type { Appearance } from "../theme/theme";

export type Edge = "top" | "bottom" | "left" | "right";
export type NotchStyle = "notch" | "pill";
export type NotchSpeed = "slow" | "normal" | "fast";
export type ModuleLayout = "joined" | "separate";
export type ResistanceStrength = "soft" | "medium" | "strong" | "veryStrong" | "impassable";
export type ResistanceOption = "off" | ResistanceStrength;
export type PinPreference = "auto" | "left" | "right";

export interface ScreenEntry {
  id: string;
  label: string;
  primary: boolean;
  /** The notch sits on it. */
  inUse: boolean;
}

export interface ModuleView {
  id: string;
  name: string;
  description: string;
  enabled: boolean;
  pin: PinPreference | null;
  pinnable: boolean;
  settings: unknown;
}

export interface Crash {
  at: string;
  version: string;
  thread: string;
  location: string;
  message: string;
}

export type UpdateStatus =
  | { state: "idle" }
  | { state: "checking" }
  | { state: "upToDate" }
  | { state: "available"; version: string; notes: string | null }
  | { state: "downloading"; version: string; percent: number | null };

export interface SettingsView {
  soundEnabled: boolean;
  hideInFullscreen: boolean;
  edge: Edge;
  style: NotchStyle;
  gap: number;
  screen: string | null;
  screens: ScreenEntry[];
  movable: boolean;
  offCenter: boolean;
  cursorResistance: boolean;
  resistanceStrength: ResistanceStrength;
  resistanceAvailable: boolean;
  autostart: boolean;
  modules: ModuleView[];
  moduleLayout: ModuleLayout;
  notchSpeed: NotchSpeed;
  appearance: Appearance;
  autoHide: boolean;
  autoHideDelayMs: number;
  pinFlares: boolean;
  notchColor: string | null;
  notchOpacity: number;
  notchGrain: number;
  language: string | null;
  languages: [string, string][];
  shownLanguage: string;
  configDir: string;
  logFile: string;
  crash: Crash | null;
  checkUpdates: boolean;
  updatesEnabled: boolean;
  update: UpdateStatus;
}

export type PageId = "general" | "display" | "modules" | "companions" | "about";

export interface Option<T extends string> {
  value: T;
  key: string;
}

export const PAGES: readonly Option<PageId>[] = [
  { value: "general", key: "settings.page.general" },
  { value: "display", key: "settings.page.display" },
  { value: "modules", key: "settings.page.modules" },
  { value: "companions", key: "settings.page.companions" },
  { value: "about", key: "settings.page.about" },
];

export const APPEARANCES: readonly Option<Appearance>[] = [
  { value: "system", key: "settings.appearance.system" },
  { value: "light", key: "settings.appearance.light" },
  { value: "dark", key: "settings.appearance.dark" },
];

export const PRESET_COLORS: readonly string[] = [
  "#1e3a8a",
  "#4c1d95",
  "#9f1239",
  "#166534",
  "#c2410c",
  "#facc15",
  "#ffffff",
];

export const STYLES: readonly Option<NotchStyle>[] = [
  { value: "notch", key: "settings.style.notch" },
  { value: "pill", key: "settings.style.pill" },
];

export const EDGES: readonly Option<Edge>[] = [
  { value: "top", key: "settings.edge.top" },
  { value: "bottom", key: "settings.edge.bottom" },
  { value: "left", key: "settings.edge.left" },
  { value: "right", key: "settings.edge.right" },
];

export const SPEEDS: readonly Option<NotchSpeed>[] = [
  { value: "slow", key: "settings.speed.slow" },
  { value: "normal", key: "settings.speed.normal" },
  { value: "fast", key: "settings.speed.fast" },
];

export const LAYOUTS: readonly Option<ModuleLayout>[] = [
  { value: "joined", key: "settings.layout.joined" },
  { value: "separate", key: "settings.layout.separate" },
];

export const RESISTANCES: readonly Option<ResistanceOption>[] = [
  { value: "off", key: "settings.resistance.off" },
  { value: "soft", key: "settings.resistance.soft" },
  { value: "medium", key: "settings.resistance.medium" },
  { value: "strong", key: "settings.resistance.strong" },
  { value: "veryStrong", key: "settings.resistance.very_strong" },
  { value: "impassable", key: "settings.resistance.impassable" },
];

export const PIN_SIDES: readonly Option<PinPreference>[] = [
  { value: "auto", key: "settings.pin_side.auto" },
  { value: "left", key: "settings.pin_side.left" },
  { value: "right", key: "settings.pin_side.right" },
];

export const GRAIN_MAX = 20;

/** Values a control holds locally while the user drags it; re-read from every new view. */
export interface LocalValues {
  gap: number;
  opacity: number;
  grain: number;
  seconds: number;
  speedIndex: number;
  resistanceIndex: number;
}

export const INITIAL_LOCALS: Readonly<LocalValues> = {
  gap: 10,
  opacity: 100,
  grain: 0,
  seconds: 1,
  speedIndex: 1,
  resistanceIndex: 0,
};

function indexOf<T extends string>(options: readonly Option<T>[], value: string): number {
  const index = options.findIndex((option) => option.value === value);
  return index < 0 ? 0 : index;
}

/** The cursor resistance as one choice: "off", or the strength while it is on. */
export function resistanceOption(view: SettingsView): ResistanceOption {
  return view.cursorResistance ? view.resistanceStrength : "off";
}

export function localValuesFrom(view: SettingsView): LocalValues {
  return {
    gap: view.gap,
    opacity: view.notchOpacity,
    grain: Math.min(view.notchGrain, GRAIN_MAX),
    seconds: view.autoHideDelayMs / 1000,
    speedIndex: indexOf(SPEEDS, view.notchSpeed),
    resistanceIndex: indexOf(RESISTANCES, resistanceOption(view)),
  };
}

/**
 * The arguments of `set_cursor_resistance` for a choice. Turning it off keeps the strength the
 * user had chosen, so that turning it on again comes back to it.
 */
export function resistanceArgs(
  option: ResistanceOption,
  view: SettingsView,
): { enabled: boolean; strength: ResistanceStrength } {
  if (option === "off") return { enabled: false, strength: view.resistanceStrength ?? "medium" };
  return { enabled: true, strength: option };
}

/** The screen the list shows as chosen: the stored one, else the one the notch sits on. */
export function selectedScreen(view: SettingsView): string {
  return view.screen ?? view.screens.find((screen) => screen.inUse)?.id ?? "";
}

/** Whether the stored screen is not among the connected ones. */
export function screenUnplugged(view: SettingsView): boolean {
  return view.screen !== null && !view.screens.some((screen) => screen.id === view.screen);
}

/** The screen list is only worth showing with a choice to make, or a screen gone missing. */
export function showScreenList(view: SettingsView): boolean {
  return view.screens.length > 1 || screenUnplugged(view);
}

/** The auto-hide delay is drawn to one second, the default, when dragged near it. */
export function snapSeconds(seconds: number): number {
  return Math.abs(seconds - 1) <= 0.25 ? 1 : seconds;
}

export function delayMs(seconds: number): number {
  return Math.round(seconds * 1000);
}

type Translate = (key: string, args?: Readonly<Record<string, string | number>>) => string;

/** One line on where updates stand. */
export function updateStatusText(update: UpdateStatus, t: Translate): string {
  switch (update.state) {
    case "checking":
      return t("settings.updates.checking");
    case "upToDate":
      return t("settings.updates.up_to_date");
    case "available":
      return t("settings.updates.available", { version: update.version });
    case "downloading":
      return update.percent === null || update.percent === undefined
        ? t("settings.updates.downloading")
        : t("settings.updates.downloading_percent", { percent: update.percent });
    default:
      return t("settings.updates.idle");
  }
}

/**
 * The modules in the order the list shows them: the order the user just dropped while the
 * back end has not confirmed it yet, else the view's order.
 */
export function shownModules(view: SettingsView, pending: readonly string[] | null): ModuleView[] {
  if (pending === null) return view.modules;
  const byId = new Map(view.modules.map((module) => [module.id, module]));
  return pending.flatMap((id) => {
    const module = byId.get(id);
    return module === undefined ? [] : [module];
  });
}

/** The title of a module's pin button: what a click would do, or why it cannot. */
export function pinTitleKey(module: ModuleView): string {
  if (!module.enabled) return "settings.module.pin_enable_first";
  if (!module.pinnable) return "settings.module.pin_first";
  return module.pin !== null ? "settings.module.unpin" : "settings.module.pin";
}

/** The title of a module's settings button. */
export function settingsTitleKey(module: ModuleView, hasPanel: boolean): string {
  if (!module.enabled) return "settings.module.enable_first";
  return hasPanel ? "settings.module.settings" : "settings.module.no_settings";
}

export type IntroPart = { text: string } | { module: string };

const INTRO_MARKERS: Readonly<Record<string, string>> = {
  "{companion}": "companion",
  "{claude}": "claude-code",
};

/** Cuts the companions intro at its module markers, which become links to those modules. */
export function introParts(template: string): IntroPart[] {
  const parts: IntroPart[] = [];
  let rest = template;
  for (;;) {
    let at = -1;
    let marker = "";
    for (const candidate of Object.keys(INTRO_MARKERS)) {
      const found = rest.indexOf(candidate);
      if (found >= 0 && (at < 0 || found < at)) {
        at = found;
        marker = candidate;
      }
    }
    if (at < 0) break;
    if (at > 0) parts.push({ text: rest.slice(0, at) });
    parts.push({ module: INTRO_MARKERS[marker] ?? marker });
    rest = rest.slice(at + marker.length);
  }
  if (rest !== "") parts.push({ text: rest });
  return parts;
}

/** The name the view gives a module, else its id. */
export function moduleName(view: SettingsView, id: string): string {
  return view.modules.find((module) => module.id === id)?.name ?? id;
}

/** A crash time as local date and time in the shown language; the raw text if unreadable. */
export function crashTime(at: string, language: string): string {
  const date = new Date(at);
  if (Number.isNaN(date.getTime())) return at;
  try {
    return date.toLocaleString(language, { dateStyle: "long", timeStyle: "medium" });
  } catch {
    return date.toLocaleString();
  }
}

/** Seconds with at most one decimal, written the way the shown language writes numbers. */
export function formatSeconds(seconds: number, language: string): string {
  try {
    return new Intl.NumberFormat(language, { maximumFractionDigits: 1 }).format(seconds);
  } catch {
    return String(Math.round(seconds * 10) / 10);
  }
}

/**
 * The entry of the language list that is selected: the empty one while the system's language is
 * followed, else the listed language that a stored code stands for. The back end reads only the
 * part before "-" or "_", whatever its case ("de-CH" is German); a code it does not know leaves
 * the interface in the language it shows, which is then the one selected.
 */
export function selectedLanguage(view: SettingsView): string {
  if (view.language === null) return "";
  const base = view.language.split(/[-_]/, 1)[0]!.toLowerCase();
  return view.languages.find(([code]) => code === base)?.[0] ?? view.shownLanguage;
}
