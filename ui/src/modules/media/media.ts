// The media module's settings as its panel reads them.

export interface MediaSettings {
  scroll: boolean;
  hideText: boolean;
  hideTextPin: boolean;
  progress: boolean;
  replaceWindows: boolean;
}

export type MediaSwitch = keyof MediaSettings;

/** The panel's rows, in order, with the stem of their translation keys. */
export const MEDIA_SWITCHES: readonly (readonly [MediaSwitch, string])[] = [
  ["scroll", "media.scroll"],
  ["hideText", "media.hide_text"],
  ["hideTextPin", "media.hide_text_pin"],
  ["progress", "media.progress"],
  ["replaceWindows", "media.replace_windows"],
];

export const MEDIA_DEFAULTS: Readonly<MediaSettings> = {
  scroll: true,
  hideText: false,
  hideTextPin: true,
  progress: true,
  replaceWindows: false,
};

/** The settings the back end sent, any key it left out (or could not have sent) at its default. */
export function mediaSettings(data: unknown): MediaSettings {
  const raw = (data !== null && typeof data === "object" ? data : {}) as Record<string, unknown>;
  const settings = { ...MEDIA_DEFAULTS };
  for (const [key] of MEDIA_SWITCHES) {
    if (typeof raw[key] === "boolean") settings[key] = raw[key];
  }
  return settings;
}
