// The volume module's settings as its panel reads them.

export interface VolumeSettings {
  replaceWindows: boolean;
}

/** The settings the back end sent; anything it left out or could not have sent is off. */
export function volumeSettings(data: unknown): VolumeSettings {
  const raw = (data !== null && typeof data === "object" ? data : {}) as Record<string, unknown>;
  return { replaceWindows: raw.replaceWindows === true };
}

/** What "update" sends when the switch changes: the settings as given, with that one change. */
export function volumeUpdate(data: unknown, replaceWindows: boolean): Record<string, unknown> {
  const raw =
    data !== null && typeof data === "object" && !Array.isArray(data)
      ? (data as Record<string, unknown>)
      : {};
  return { ...raw, replaceWindows };
}
