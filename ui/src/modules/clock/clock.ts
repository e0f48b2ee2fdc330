// The clock's settings as its panel reads them, and which of its rows apply.

export type ClockShow = "time_and_date" | "time" | "date";
export type DateStyle = "long" | "short" | "numeric";

export interface ClockSettings {
  show: ClockShow;
  compact: ClockShow;
  hour12: boolean;
  seconds: boolean;
  dateStyle: DateStyle;
}

export const CLOCK_SHOWS: readonly ClockShow[] = ["time_and_date", "time", "date"];
export const DATE_STYLES: readonly DateStyle[] = ["long", "short", "numeric"];

export const CLOCK_DEFAULTS: Readonly<ClockSettings> = {
  show: "time_and_date",
  compact: "time",
  hour12: false,
  seconds: false,
  dateStyle: "long",
};

function oneOf<T extends string>(values: readonly T[], value: unknown, fallback: T): T {
  return values.includes(value as T) ? (value as T) : fallback;
}

/** The settings the back end sent, any key it left out (or could not have sent) at its default. */
export function clockSettings(data: unknown): ClockSettings {
  const raw = (data !== null && typeof data === "object" ? data : {}) as Record<string, unknown>;
  return {
    show: oneOf(CLOCK_SHOWS, raw.show, CLOCK_DEFAULTS.show),
    compact: oneOf(CLOCK_SHOWS, raw.compact, CLOCK_DEFAULTS.compact),
    hour12: typeof raw.hour12 === "boolean" ? raw.hour12 : CLOCK_DEFAULTS.hour12,
    seconds: typeof raw.seconds === "boolean" ? raw.seconds : CLOCK_DEFAULTS.seconds,
    dateStyle: oneOf(DATE_STYLES, raw.dateStyle, CLOCK_DEFAULTS.dateStyle),
  };
}

/** Whether either view shows the time: the time format and seconds only matter then. */
export function showsTime(settings: ClockSettings): boolean {
  return settings.show !== "date" || settings.compact !== "date";
}

/** Whether either view shows the date: the date format only matters then. */
export function showsDate(settings: ClockSettings): boolean {
  return settings.show !== "time" || settings.compact !== "time";
}
