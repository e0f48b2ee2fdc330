// The claude-code module's settings view as the panel reads it. Anything unexpected in the view
// falls back to what a fresh installation shows, so the panel always draws.

export type CompanionSize = "small" | "medium" | "large";

export const COMPANION_SIZES: readonly CompanionSize[] = ["small", "medium", "large"];

export interface ClaudeCodeView {
  hooksInstalled: boolean;
  hooksPath: string | null;
  serverPort: number;
  serverError: string | null;
  sessionTimeoutMinutes: number;
  companionSize: CompanionSize;
}

export const CLAUDE_CODE_DEFAULTS: ClaudeCodeView = {
  hooksInstalled: false,
  hooksPath: null,
  serverPort: 47821,
  serverError: null,
  sessionTimeoutMinutes: 180,
  companionSize: "medium",
};

export const PORT_MIN = 1024;
export const PORT_MAX = 65535;
export const TIMEOUT_MIN = 5;
export const TIMEOUT_MAX = 1440;

function wholeNumber(value: unknown): number | null {
  return typeof value === "number" && Number.isInteger(value) && value >= 0 ? value : null;
}

function textOrNull(value: unknown): string | null {
  return typeof value === "string" ? value : null;
}

export function claudeCodeView(data: unknown): ClaudeCodeView {
  if (data === null || typeof data !== "object") return { ...CLAUDE_CODE_DEFAULTS };
  const view = data as Record<string, unknown>;
  const size = view.companionSize;
  return {
    hooksInstalled: view.hooksInstalled === true,
    hooksPath: textOrNull(view.hooksPath),
    serverPort: wholeNumber(view.serverPort) ?? CLAUDE_CODE_DEFAULTS.serverPort,
    serverError: textOrNull(view.serverError),
    sessionTimeoutMinutes:
      wholeNumber(view.sessionTimeoutMinutes) ?? CLAUDE_CODE_DEFAULTS.sessionTimeoutMinutes,
    companionSize: COMPANION_SIZES.includes(size as CompanionSize)
      ? (size as CompanionSize)
      : CLAUDE_CODE_DEFAULTS.companionSize,
  };
}

/** The number a form sends: an empty field is 0, which the back end refuses as out of range. */
export function fieldNumber(text: string): number {
  const trimmed = text.trim();
  if (trimmed === "") return 0;
  const number = Number(trimmed);
  return Number.isFinite(number) ? number : 0;
}
