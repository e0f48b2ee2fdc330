// The look of both windows: light or dark, and the notch's own colour, opacity and grain.
// Everything ends up as attributes and style variables on the root element, which the one
// style sheet reads: `data-theme`, `data-notch`, `data-grain`, `--notch-bg`, `--notch-opacity`
// and `--notch-grain`.

export type Appearance = "system" | "light" | "dark";

interface ThemeState {
  appearance: Appearance;
  /** "#rrggbb", or null for the default notch colour. */
  color: string | null;
  /** Background opacity in percent. */
  opacity: number;
  /** Grain in percent; anything above 20 draws as 20. */
  grain: number;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";
const GRAIN_MAX = 20;

const state: ThemeState = { appearance: "system", color: null, opacity: 100, grain: 0 };

// Set up on first use, not when the module loads: tests and the jsdom environment may install
// their own `matchMedia` first.
let schemeQuery: MediaQueryList | null | undefined;

// The desktop switching between light and dark re-themes the window by itself, without a
// settings change.
function onSchemeChange(): void {
  refreshTheme();
}

function systemQuery(): MediaQueryList | null {
  if (schemeQuery === undefined) {
    schemeQuery = typeof window.matchMedia === "function" ? window.matchMedia(DARK_QUERY) : null;
    schemeQuery?.addEventListener("change", onSchemeChange);
  }
  return schemeQuery;
}

function channel(hex: string): number {
  const c = Number.parseInt(hex, 16) / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function luminance(color: string): number {
  return (
    0.2126 * channel(color.slice(1, 3)) +
    0.7152 * channel(color.slice(3, 5)) +
    0.0722 * channel(color.slice(5, 7))
  );
}

function contrast(a: number, b: number): number {
  return (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
}

const HEX_COLOR = /^#[0-9a-fA-F]{6}$/;
const DARK_INK = luminance("#1c1c1e");
const LIGHT_INK = luminance("#f2f2f2");

/**
 * Whether a "#rrggbb" colour is light, that is whether dark text reads better on it than light
 * text (WCAG contrast against #1c1c1e and #f2f2f2). Anything that is not such a colour counts
 * as dark.
 */
export function isLightColor(color: string): boolean {
  if (!HEX_COLOR.test(color)) return false;
  const l = luminance(color);
  return contrast(l, DARK_INK) > contrast(l, LIGHT_INK);
}

/** Writes the current look onto the document's root element. */
export function refreshTheme(root: HTMLElement = document.documentElement): void {
  const dark =
    state.appearance === "dark" ||
    (state.appearance === "system" && (systemQuery()?.matches ?? false));
  const theme = dark ? "dark" : "light";
  root.dataset.theme = theme;

  if (state.color !== null) {
    root.dataset.notch = isLightColor(state.color) ? "light" : "dark";
    root.style.setProperty("--notch-bg", state.color);
  } else {
    root.dataset.notch = theme;
    root.style.removeProperty("--notch-bg");
  }

  root.style.setProperty("--notch-opacity", `${state.opacity}%`);
  const grain = Math.min(Math.max(state.grain, 0), GRAIN_MAX);
  root.style.setProperty("--notch-grain", String((grain / 100) * 0.5));
  // The grain is a noise picture drawn by an SVG filter: a document of its own, kept in memory
  // once loaded. Without grain it is never asked for.
  if (grain > 0) root.dataset.grain = "";
  else delete root.dataset.grain;
}

/** Follows the `appearance` setting: "system" follows the desktop's colour scheme. */
export function applyAppearance(appearance: Appearance): void {
  state.appearance = appearance;
  refreshTheme();
}

/** The notch's colour (null for the default), background opacity and grain, in percent. */
export function applyNotchLook(color: string | null, opacity: number, grain: number): void {
  state.color = color;
  state.opacity = opacity;
  state.grain = grain;
  refreshTheme();
}

/** Back to the start (tests): appearance "system", default colour, full opacity, no grain. */
export function resetTheme(): void {
  state.appearance = "system";
  state.color = null;
  state.opacity = 100;
  state.grain = 0;
  schemeQuery?.removeEventListener("change", onSchemeChange);
  schemeQuery = undefined;
}
