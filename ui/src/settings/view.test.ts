import { describe, expect, it } from "vitest";
import { setLanguage, t } from "../i18n/index.svelte";
import { moduleView, settingsView } from "./fixtures";
import {
  delayMs,
  LAYOUTS,
  introParts,
  localValuesFrom,
  pinTitleKey,
  resistanceArgs,
  screenUnplugged,
  selectedScreen,
  settingsTitleKey,
  showScreenList,
  shownModules,
  snapSeconds,
  updateStatusText,
  type ResistanceOption,
  type SettingsView,
  type UpdateStatus,
} from "./view";

describe("localValuesFrom", () => {
  it("reads every local value from the view", () => {
    const view = settingsView({
      gap: 18,
      notchOpacity: 65,
      notchGrain: 10,
      autoHideDelayMs: 2500,
      notchSpeed: "fast",
      cursorResistance: true,
      resistanceStrength: "veryStrong",
    });
    expect(localValuesFrom(view)).toEqual({
      gap: 18,
      opacity: 65,
      grain: 10,
      seconds: 2.5,
      speedIndex: 2,
      resistanceIndex: 4,
    });
  });

  it("caps a grain above the slider's range", () => {
    expect(localValuesFrom(settingsView({ notchGrain: 35 })).grain).toBe(20);
  });

  it.each([
    [false, "strong", 0],
    [true, "soft", 1],
    [true, "impassable", 5],
  ] as const)("resistance on %s at %s is stop %s", (on, strength, index) => {
    const view = settingsView({ cursorResistance: on, resistanceStrength: strength });
    expect(localValuesFrom(view).resistanceIndex).toBe(index);
  });

  it("takes the first stop for names it does not know", () => {
    const view = { ...settingsView(), notchSpeed: "warp" } as unknown as SettingsView;
    expect(localValuesFrom(view).speedIndex).toBe(0);
  });
});

describe("resistanceArgs", () => {
  it.each([
    ["off", "strong", { enabled: false, strength: "strong" }],
    ["off", "medium", { enabled: false, strength: "medium" }],
    ["soft", "strong", { enabled: true, strength: "soft" }],
    ["impassable", "soft", { enabled: true, strength: "impassable" }],
  ] as const)("%s with the stored strength %s sends %o", (option, stored, args) => {
    const view = settingsView({ cursorResistance: true, resistanceStrength: stored });
    expect(resistanceArgs(option as ResistanceOption, view)).toEqual(args);
  });
});

describe("the screen list", () => {
  const one = [{ id: "A", label: "Screen 1", primary: true, inUse: true }];
  const two = [
    { id: "A", label: "Screen 1", primary: false, inUse: false },
    { id: "B", label: "Screen 2", primary: true, inUse: true },
  ];
  // Monitors plugged in as the program runs may have none marked primary.
  const noPrimary = [
    { id: "A", label: "Screen 1", primary: false, inUse: false },
    { id: "B", label: "Screen 2", primary: false, inUse: true },
  ];
  it.each([
    ["one screen, none stored", one, null, "A", false, false],
    ["one screen, stored and present", one, "A", "A", false, false],
    ["one screen, the stored one unplugged", one, "Z", "Z", true, true],
    ["two screens, none stored", two, null, "B", false, true],
    ["two screens, one stored", two, "A", "A", false, true],
    ["two screens, none primary, none stored", noPrimary, null, "B", false, true],
    ["no screen at all", [], null, "", false, false],
  ])("%s", (_name, screens, screen, selected, unplugged, shown) => {
    const view = settingsView({ screens, screen });
    expect(selectedScreen(view)).toBe(selected);
    expect(screenUnplugged(view)).toBe(unplugged);
    expect(showScreenList(view)).toBe(shown);
  });
});

describe("the auto-hide delay", () => {
  it.each([
    [1.2, 1],
    [0.8, 1],
    [0.75, 1],
    [1.3, 1.3],
    [0.7, 0.7],
    [0, 0],
    [5, 5],
  ])("%s s is drawn at %s s", (seconds, snapped) => {
    expect(snapSeconds(seconds)).toBe(snapped);
  });

  it.each([
    [1.3, 1300],
    [0.1, 100],
    [2.7, 2700],
    [1 / 3, 333],
  ])("%s s sends %s ms", (seconds, ms) => {
    expect(delayMs(seconds)).toBe(ms);
  });
});

describe("updateStatusText", () => {
  it.each<[UpdateStatus, string]>([
    [{ state: "idle" }, "Not checked yet"],
    [{ state: "checking" }, "Checking…"],
    [{ state: "upToDate" }, "Quorvel is up to date."],
    [{ state: "available", version: "0.2.0", notes: null }, "Update available: version 0.2.0"],
    [{ state: "downloading", version: "0.2.0", percent: null }, "Downloading…"],
    [{ state: "downloading", version: "0.2.0", percent: 42 }, "Downloading… 42%"],
    [{ state: "downloading", version: "0.2.0", percent: 0 }, "Downloading… 0%"],
  ])("%o reads %s", (update, text) => {
    expect(updateStatusText(update, t)).toBe(text);
  });
});

describe("shownModules", () => {
  const view = settingsView({
    modules: [moduleView("clock"), moduleView("timer"), moduleView("media")],
  });
  const ids = (pending: string[] | null) => shownModules(view, pending).map((m) => m.id);

  it("follows the view without a pending order", () => {
    expect(ids(null)).toEqual(["clock", "timer", "media"]);
  });

  it("follows the pending order, skipping ids the view does not hold", () => {
    expect(ids(["media", "gone", "clock", "timer"])).toEqual(["media", "clock", "timer"]);
  });
});

describe("the module card's titles", () => {
  it.each([
    ["an enabled pinned module", { pin: "auto", pinnable: true }, "settings.module.unpin"],
    ["an enabled unpinned module", { pin: null, pinnable: true }, "settings.module.pin"],
    ["the first module", { pin: "left", pinnable: false }, "settings.module.pin_first"],
    [
      "a disabled module",
      { enabled: false, pin: null, pinnable: false },
      "settings.module.pin_enable_first",
    ],
  ] as const)("pin button of %s", (_name, overrides, key) => {
    expect(pinTitleKey(moduleView("clock", overrides))).toBe(key);
  });

  it.each([
    [true, true, "settings.module.settings"],
    [true, false, "settings.module.no_settings"],
    [false, true, "settings.module.enable_first"],
    [false, false, "settings.module.enable_first"],
  ])("settings button of a module enabled %s with a panel %s", (enabled, panel, key) => {
    expect(settingsTitleKey(moduleView("clock", { enabled }), panel)).toBe(key);
  });
});

describe("introParts", () => {
  it.each([
    [
      "Companions are available in the {companion} and {claude} modules.",
      [
        { text: "Companions are available in the " },
        { module: "companion" },
        { text: " and " },
        { module: "claude-code" },
        { text: " modules." },
      ],
    ],
    ["{claude} und {companion}", [{ module: "claude-code" }, { text: " und " }, { module: "companion" }]],
    ["no markers", [{ text: "no markers" }]],
    ["{other} stays", [{ text: "{other} stays" }]],
  ])("%s", (template, parts) => {
    expect(introParts(template)).toEqual(parts);
  });
});

describe("the module layout hint", () => {
  // Two layouts are offered; the hint names each by its button's label, so that it cannot be
  // read as a list of more choices than there are buttons.
  it.each(["en", "de", "es", "fr", "ja"])("in %s, names both layouts as the buttons do", (code) => {
    setLanguage(code);
    try {
      const hint = t("settings.layout.hint");
      const names = LAYOUTS.map((layout) => t(layout.key));
      expect(names.filter((name) => !hint.includes(name))).toEqual([]);
      // Each layout is described after its name: joined first, then separate.
      expect(hint.indexOf(names[0]!)).toBeLessThan(hint.indexOf(names[1]!));
    } finally {
      setLanguage("en");
    }
  });
});
