// A settings view as the back end sends it, for tests.
import type { ModuleView, SettingsView } from "./view";

export function moduleView(id: string, overrides: Partial<ModuleView> = {}): ModuleView {
  return {
    id,
    name: id,
    description: "",
    enabled: true,
    pin: null,
    pinnable: true,
    settings: null,
    ...overrides,
  };
}

export function settingsView(overrides: Partial<SettingsView> = {}): SettingsView {
  return {
    soundEnabled: true,
    hideInFullscreen: true,
    edge: "top",
    style: "notch",
    gap: 10,
    screen: null,
    screens: [
      { id: "HDMI-1", label: "Screen 1 · 1920 × 1080 · primary", primary: true, inUse: true },
    ],
    movable: false,
    offCenter: false,
    cursorResistance: false,
    resistanceStrength: "medium",
    resistanceAvailable: true,
    autostart: false,
    modules: [
      moduleView("claude-code", { name: "Claude Code", pinnable: false }),
      moduleView("clock", { name: "Clock" }),
      moduleView("stopwatch", { name: "Stopwatch" }),
      moduleView("timer", { name: "Timer", enabled: false, pinnable: false }),
    ],
    moduleLayout: "joined",
    notchSpeed: "normal",
    appearance: "system",
    autoHide: false,
    autoHideDelayMs: 1000,
    pinFlares: true,
    notchColor: null,
    notchOpacity: 100,
    notchGrain: 0,
    language: null,
    languages: [
      ["de", "Deutsch"],
      ["en", "English"],
      ["es", "Español"],
      ["fr", "Français"],
      ["ja", "日本語"],
    ],
    shownLanguage: "en",
    configDir: "/home/me/.config/dev.quorvel.app",
    logFile: "/home/me/.local/share/dev.quorvel.app/logs/quorvel.log",
    crash: null,
    checkUpdates: true,
    updatesEnabled: true,
    update: { state: "idle" },
    ...overrides,
  };
}
