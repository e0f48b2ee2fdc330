// The timer's settings as its panel reads and writes them.
import { t } from "../../i18n/index.svelte";

export interface TimerSettings {
  defaultMinutes: number;
  favorites: number[];
  stepSeconds: number;
}

export const TIMER_STEPS: readonly number[] = [30, 60, 120, 300];
export const TIMER_MAX_MINUTES = 600;

export const TIMER_DEFAULTS: Readonly<TimerSettings> = {
  defaultMinutes: 5,
  favorites: [5, 15, 25],
  stepSeconds: 60,
};

function wholeNumber(value: unknown): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= 0;
}

/** The settings the back end sent, any key it left out (or could not have sent) at its default. */
export function timerSettings(data: unknown): TimerSettings {
  const raw = (data !== null && typeof data === "object" ? data : {}) as Record<string, unknown>;
  return {
    defaultMinutes: wholeNumber(raw.defaultMinutes)
      ? raw.defaultMinutes
      : TIMER_DEFAULTS.defaultMinutes,
    favorites:
      Array.isArray(raw.favorites) && raw.favorites.every(wholeNumber)
        ? [...raw.favorites]
        : [...TIMER_DEFAULTS.favorites],
    stepSeconds: wholeNumber(raw.stepSeconds) ? raw.stepSeconds : TIMER_DEFAULTS.stepSeconds,
  };
}

/**
 * The whole number a field holds, or null: digits only (white space around them allowed), so an
 * emptied field, a fraction, a sign or an exponent never passes for a number.
 */
export function wholeNumberOf(text: string): number | null {
  const trimmed = text.trim();
  if (!/^[0-9]+$/.test(trimmed)) return null;
  const value = Number(trimmed);
  return Number.isSafeInteger(value) ? value : null;
}

/** The favourites as the panel's text field shows them. */
export function favoritesText(favorites: readonly number[]): string {
  return favorites.join(", ");
}

/** The favourites typed in the field: pieces between white space, commas and semicolons. */
export function splitFavorites(text: string): number[] {
  return text
    .split(/[\s,;]+/)
    .filter((piece) => piece !== "")
    .map((piece) => Number(piece));
}

/** What − and + take off or add: whole minutes in minutes, anything else in seconds. */
export function stepLabel(seconds: number): string {
  return seconds % 60 === 0
    ? t("timer.minutes", { minutes: seconds / 60 })
    : t("timer.seconds", { seconds });
}
