// The look of both windows: light or dark theme, and the notch's colour, opacity and grain.
import type { Appearance } from "./types";

function channel(hex: string): number {
  const c = parseInt(hex, 16) / 255;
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

const DARK_TEXT = luminance("#1c1c1e");
const LIGHT_TEXT = luminance("#f2f2f2");

/** Whether dark text reads better on `color` (written "#rrggbb") than light text. */
export function isLightColor(color: string): boolean {
  const l = luminance(color);
  return contrast(l, DARK_TEXT) > contrast(l, LIGHT_TEXT);
}

const HEX = /^#[0-9a-fA-F]{6}$/;

interface Look {
  appearance: Appearance;
  color: string | null;
  opacity: number;
  grain: number;
}

const look: Look = { appearance: "system", color: null, opacity: 100, grain: 0 };
let watching: MediaQueryList | null = null;

function prefersDark(): boolean {
  return globalThis.matchMedia?.("(prefers-color-scheme: dark)").matches ?? false;
}

function refreshTheme(doc: Document = document): void {
  const root = doc.documentElement;
  const dark = look.appearance === "dark" || (look.appearance === "system" && prefersDark());
  root.dataset.theme = dark ? "dark" : "light";
  if (look.color !== null && HEX.test(look.color)) {
    root.dataset.notch = isLightColor(look.color) ? "light" : "dark";
    root.style.setProperty("--notch-bg", look.color);
  } else {
    root.dataset.notch = root.dataset.theme;
    root.style.removeProperty("--notch-bg");
  }
  root.style.setProperty("--notch-opacity", `${look.opacity}%`);
  root.style.setProperty("--notch-grain", String((Math.min(look.grain, 20) / 100) * 0.5));
}

// The system's colour scheme can change while the program runs.
function watchScheme(): void {
  if (watching !== null || globalThis.matchMedia === undefined) return;
  watching = globalThis.matchMedia("(prefers-color-scheme: dark)");
  watching.addEventListener?.("change", () => refreshTheme());
}

export function applyAppearance(appearance: Appearance, doc: Document = document): void {
  look.appearance = appearance;
  watchScheme();
  refreshTheme(doc);
}

export function applyNotchLook(
  color: string | null,
  opacity: number,
  grain: number,
  doc: Document = document,
): void {
  look.color = color;
  look.opacity = opacity;
  look.grain = grain;
  watchScheme();
  refreshTheme(doc);
}
