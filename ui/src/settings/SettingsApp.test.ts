import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n/index.svelte";
import { startCompanionStore } from "../lib/companions.svelte";
import { moduleUis, type ModuleUis } from "../modules/registry";
import { resetTheme } from "../theme/theme";
import { FakeBridge } from "./bridge";
import { moduleView, settingsView } from "./fixtures";
import PanelProbe from "./PanelProbe.svelte";
import SettingsApp from "./SettingsApp.svelte";
import { SettingsState } from "./state.svelte";
import type { SettingsView } from "./view";

let bridge: FakeBridge;
let clipboard: string[];

const uis: ModuleUis = { ...moduleUis, clock: { ...moduleUis.clock!, settings: PanelProbe } };

beforeEach(() => {
  bridge = new FakeBridge();
  clipboard = [];
});

afterEach(() => {
  cleanup();
  bridge.close();
  setLanguage("en");
  resetTheme();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

async function open(view: SettingsView | null = settingsView(), page?: string) {
  if (view !== null) bridge.on("get_settings", () => view);
  else bridge.refuse("get_settings", "not yet");
  const app = new SettingsState({
    writeClipboard: async (text) => {
      clipboard.push(text);
    },
  });
  const result = render(SettingsApp, { moduleUis: uis, app });
  await settle();
  await tick();
  if (page !== undefined) {
    await fireEvent.click(screen.getByRole("button", { name: page }));
  }
  bridge.clear();
  return { ...result, app };
}

async function push(view: SettingsView) {
  bridge.emit("settings-changed", view);
  await tick();
}

function commands(name: string) {
  return bridge.commands(name).map((c) => c.args);
}

describe("the frame", () => {
  it("shows only the navigation until the first view arrives", async () => {
    const { container } = await open(null);
    const nav = screen.getByRole("navigation", { name: "Settings categories" });
    const pages = within(nav).getAllByRole("button").map((b) => b.textContent);
    expect(pages).toEqual(["General", "Display", "Modules", "Companions", "About"]);
    expect(container.querySelector(".page-title")).toBeNull();
  });

  it("marks the current page and starts on the general page", async () => {
    await open();
    expect(screen.getByRole("button", { name: "General" }).getAttribute("aria-current")).toBe(
      "page",
    );
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("General");
    await fireEvent.click(screen.getByRole("button", { name: "About" }));
    expect(screen.getByRole("button", { name: "About" }).getAttribute("aria-current")).toBe(
      "page",
    );
    expect(screen.getByRole("button", { name: "General" }).getAttribute("aria-current")).toBeNull();
  });

  it("shows a refused command's text unchanged until the page changes", async () => {
    bridge.refuse("set_autostart", "command set_autostart is not available yet");
    await open();
    await fireEvent.click(screen.getByRole("switch", { name: "Start with the computer" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(
      "command set_autostart is not available yet",
    );
    await fireEvent.click(screen.getByRole("button", { name: "Display" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("opens every page at its top", async () => {
    const { container } = await open();
    const main = container.querySelector("main") as HTMLElement;
    const scrolled = async (action: () => Promise<unknown>) => {
      main.scrollTop = 480;
      await action();
      await tick();
      return main.scrollTop;
    };
    expect(await scrolled(() => fireEvent.click(screen.getByRole("button", { name: "Display" }))))
      .toBe(0);
    expect(await scrolled(() => fireEvent.click(screen.getByRole("button", { name: "Modules" }))))
      .toBe(0);
    expect(
      await scrolled(() => fireEvent.click(screen.getByRole("button", { name: "Clock settings" }))),
    ).toBe(0);
  }, 20_000);

  it("draws the window in the view's language", async () => {
    await open(settingsView({ shownLanguage: "de" }));
    expect(document.documentElement.lang).toBe("de");
    expect(screen.getByRole("heading", { level: 1 }).textContent).not.toBe("General");
  });
});

describe("the crash card", () => {
  const crash = {
    at: "2026-03-01T10:20:30+01:00",
    version: "0.1.4",
    thread: "main",
    location: "core/app/app.cpp:10",
    message: "boom",
  };

  it("copies the report, opens the log and dismisses the crash", async () => {
    bridge.on("crash_report", () => "the report");
    await open(settingsView({ crash }));
    expect(screen.getByText("Quorvel stopped unexpectedly")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Copy the report" }));
    await settle();
    expect(clipboard).toEqual(["the report"]);
    expect(screen.getByRole("button", { name: "Copied" })).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Open the log" }));
    await fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(bridge.commands().map((c) => c.command)).toEqual([
      "crash_report",
      "open_log",
      "dismiss_crash",
    ]);
    await push(settingsView({ crash: null }));
    expect(screen.queryByText("Quorvel stopped unexpectedly")).toBeNull();
  });

  it("shows above every page", async () => {
    await open(settingsView({ crash }), "Modules");
    expect(screen.getByText("Quorvel stopped unexpectedly")).toBeTruthy();
  });
});

describe("the update card", () => {
  it.each([
    [{ state: "idle" }, null],
    [{ state: "upToDate" }, null],
    [{ state: "available", version: "0.2.0", notes: null }, "Install and restart"],
    [{ state: "downloading", version: "0.2.0", percent: 40 }, "Downloading… 40%"],
  ] as const)("for %o shows the button %s", async (update, button) => {
    await open(settingsView({ update }));
    const title = screen.queryByText("Update available: version 0.2.0");
    if (button === null) {
      expect(title).toBeNull();
      return;
    }
    expect(title).toBeTruthy();
    const install = screen.getByRole("button", { name: button }) as HTMLButtonElement;
    expect(install.disabled).toBe(update.state === "downloading");
  });

  it("shows the release notes with their line breaks and installs on click", async () => {
    await open(settingsView({ update: { state: "available", version: "0.2.0", notes: "a\nb" } }));
    expect(document.querySelector(".update-card .notes")?.textContent).toBe("a\nb");
    await fireEvent.click(screen.getByRole("button", { name: "Install and restart" }));
    expect(commands("install_update")).toEqual([{}]);
  });

  it("follows update-changed", async () => {
    await open();
    bridge.emit("update-changed", { state: "downloading", version: "0.3.0", percent: null });
    await tick();
    expect(screen.getByText("Update available: version 0.3.0")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Downloading…" })).toBeTruthy();
  });
});

describe("the general page", () => {
  it.each([
    ["", null],
    ["de", "de"],
  ])("choosing the language %j sends %j", async (value, language) => {
    await open(settingsView({ language: "fr" }));
    const list = screen.getByRole("combobox", { name: "Language" }) as HTMLSelectElement;
    expect(list.value).toBe("fr");
    await fireEvent.change(list, { target: { value } });
    expect(commands("set_language")).toEqual([{ language }]);
  });

  // A stored regional or differently written code shows the interface in its language: the
  // list selects that language, and the first entry only when nothing is stored.
  it.each([
    ["de-CH", "de", "de"],
    ["fr_CA", "fr", "fr"],
    ["JA", "ja", "ja"],
    ["xx", "en", "en"],
    [null, "es", ""],
  ])("with %j stored and %j shown, the list selects %j", async (language, shown, selected) => {
    await open(settingsView({ language, shownLanguage: shown }));
    const list = screen.getByRole("combobox") as HTMLSelectElement;
    expect(list.value).toBe(selected);
    const checked = [...list.options].filter((option) => option.selected).map((o) => o.value);
    expect(checked).toEqual([selected]);
  });

  it("marks each language with its own code", async () => {
    await open();
    const option = screen.getByRole("option", { name: "日本語" });
    expect(option.getAttribute("lang")).toBe("ja");
  });

  it.each([
    ["Start with the computer", "set_autostart", { autostart: true }, false],
    ["Sounds", "set_sound", { soundEnabled: false }, true],
  ] as const)("the %s switch sends %s with the new state", async (name, command, fields, on) => {
    await open(settingsView(fields));
    await fireEvent.click(screen.getByRole("switch", { name }));
    expect(commands(command)).toEqual([{ enabled: on }]);
  });
});

describe("the display page", () => {
  it("previews the opacity while it moves and saves it on release", async () => {
    await open(settingsView({ notchGrain: 5 }), "Display");
    const slider = screen.getByRole("slider", { name: "Opacity" });
    await fireEvent.input(slider, { target: { value: "60" } });
    await fireEvent.input(slider, { target: { value: "55" } });
    expect(bridge.events().map((e) => [e.target, e.event, e.payload])).toEqual([
      ["notch", "notch-look-preview", { opacity: 60, grain: 5 }],
      ["notch", "notch-look-preview", { opacity: 55, grain: 5 }],
    ]);
    expect(commands("set_notch_opacity")).toEqual([]);
    expect(screen.getByText("55%")).toBeTruthy();
    await fireEvent.change(slider);
    expect(commands("set_notch_opacity")).toEqual([{ opacity: 55 }]);
  });

  it("shows a stored grain above 20 at 20 and previews no more than 20", async () => {
    await open(settingsView({ notchGrain: 35 }), "Display");
    const slider = screen.getByRole("slider", { name: "Grain" }) as HTMLInputElement;
    expect(slider.value).toBe("20");
    await fireEvent.input(slider, { target: { value: "20" } });
    expect(bridge.events()[0]?.payload).toEqual({ opacity: 100, grain: 20 });
  });

  it("re-reads the sliders from a new view", async () => {
    await open(settingsView({ style: "pill", gap: 10 }), "Display");
    const slider = screen.getByRole("slider", { name: "Gap" }) as HTMLInputElement;
    await fireEvent.input(slider, { target: { value: "30" } });
    await push(settingsView({ style: "pill", gap: 14 }));
    expect(slider.value).toBe("14");
    expect(screen.getByText("14 px")).toBeTruthy();
  });

  it("shows the gap for the pill style and the pin flares for the notch style", async () => {
    await open(settingsView({ style: "pill" }), "Display");
    expect(screen.queryByRole("slider", { name: "Gap" })).toBeTruthy();
    expect(screen.queryByRole("switch", { name: "Pin flares" })).toBeNull();
    await push(settingsView({ style: "notch" }));
    expect(screen.queryByRole("slider", { name: "Gap" })).toBeNull();
    expect(screen.queryByRole("switch", { name: "Pin flares" })).toBeTruthy();
  });

  it("snaps the auto-hide delay to 1 s near it and sends the released value in ms", async () => {
    await open(settingsView({ autoHide: true, autoHideDelayMs: 2000 }), "Display");
    const slider = screen.getByRole("slider", { name: "Delay before hiding" }) as HTMLInputElement;
    await fireEvent.input(slider, { target: { value: "1.2" } });
    expect(slider.value).toBe("1");
    expect(screen.getByText("1 s")).toBeTruthy();
    await fireEvent.input(slider, { target: { value: "1.3" } });
    await fireEvent.change(slider);
    expect(commands("set_auto_hide_delay")).toEqual([{ ms: 1300 }]);
    expect(screen.getByText("1.3 s")).toBeTruthy();
  });

  it("sends 1000 ms from the default stop", async () => {
    await open(settingsView({ autoHide: true, autoHideDelayMs: 3000 }), "Display");
    await fireEvent.click(screen.getByRole("button", { name: "Default" }));
    expect(commands("set_auto_hide_delay")).toEqual([{ ms: 1000 }]);
  });

  it("keeps the chosen strength when the cursor resistance is turned off", async () => {
    await open(settingsView({ cursorResistance: true, resistanceStrength: "strong" }), "Display");
    await fireEvent.click(screen.getByRole("button", { name: "Off" }));
    await fireEvent.click(screen.getByRole("button", { name: "Soft" }));
    expect(commands("set_cursor_resistance")).toEqual([
      { enabled: false, strength: "strong" },
      { enabled: true, strength: "soft" },
    ]);
  });

  it("sends the speed at the slider's place when it is released", async () => {
    await open(settingsView({ notchSpeed: "slow" }), "Display");
    const slider = screen.getByRole("slider", { name: "Speed" });
    expect(slider.getAttribute("aria-valuetext")).toBe("Slow");
    await fireEvent.input(slider, { target: { value: "2" } });
    await fireEvent.change(slider);
    expect(commands("set_notch_speed")).toEqual([{ speed: "fast" }]);
  });

  it.each([
    ["Appearance", "Dark", "set_appearance", { appearance: "dark" }],
    ["Style", "Pill", "set_style", { style: "pill" }],
    ["Edge", "Left", "set_edge", { edge: "left" }],
    ["Module layout", "Separate", "set_module_layout", { layout: "separate" }],
  ])("the %s choice %s sends %s", async (group, choice, command, args) => {
    await open(undefined, "Display");
    const radios = within(screen.getByRole("radiogroup", { name: group }));
    await fireEvent.click(radios.getByRole("radio", { name: choice }));
    expect(commands(command)).toEqual([args]);
  });

  it.each([
    ["the default", null, "Default"],
    ["a preset", "#166534", "#166534"],
  ])("marks %s colour as chosen", async (_name, color, label) => {
    await open(settingsView({ notchColor: color }), "Display");
    const swatch = screen.getByRole("radio", { name: label });
    expect(swatch.getAttribute("aria-checked")).toBe("true");
  });

  it("fills the custom swatch with a colour that is no preset and sends a picked colour", async () => {
    await open(settingsView({ notchColor: "#123456" }), "Display");
    const picker = screen.getByLabelText("Other color…") as HTMLInputElement;
    expect(picker.value).toBe("#123456");
    expect(picker.closest(".swatch")?.classList.contains("selected")).toBe(true);
    await fireEvent.change(picker, { target: { value: "#abcdef" } });
    expect(commands("set_notch_color")).toEqual([{ color: "#abcdef" }]);
  });

  it("shows the screen list only with a choice to make or an unplugged screen", async () => {
    await open(undefined, "Display");
    expect(screen.queryByRole("combobox", { name: "Screen" })).toBeNull();
    await push(settingsView({ screen: "DP-2" }));
    const list = screen.getByRole("combobox", { name: "Screen" }) as HTMLSelectElement;
    expect(list.value).toBe("DP-2");
    expect(list.selectedOptions[0]?.textContent).toBe("Unplugged screen");
    await fireEvent.change(list, { target: { value: "HDMI-1" } });
    expect(commands("set_screen")).toEqual([{ screen: "HDMI-1" }]);
  });

  it("follows monitors plugged in while it is open, naming the one the notch sits on", async () => {
    await open(undefined, "Display");
    expect(screen.queryByRole("combobox", { name: "Screen" })).toBeNull();
    await push(
      settingsView({
        screens: [
          { id: "Q-LEFT", label: "Screen 1 · 1920 × 1080", primary: false, inUse: false },
          { id: "Q-RIGHT", label: "Screen 2 · 1920 × 1080", primary: false, inUse: true },
        ],
      }),
    );
    const list = screen.getByRole("combobox", { name: "Screen" }) as HTMLSelectElement;
    expect(list.value).toBe("Q-RIGHT");
    expect(list.selectedOptions[0]?.textContent).toBe("Screen 2 · 1920 × 1080");
  });

  it("offers to recenter only while the notch is off centre", async () => {
    await open(undefined, "Display");
    expect(screen.queryByRole("button", { name: "Center" })).toBeNull();
    await push(settingsView({ offCenter: true }));
    await fireEvent.click(screen.getByRole("button", { name: "Center" }));
    expect(commands("recenter")).toEqual([{}]);
  });
});

describe("the modules page", () => {
  function cardOf(name: string): HTMLElement {
    return screen.getByText(name, { selector: ".module-name" }).closest("li")!;
  }

  it("lists the modules in the view's order", async () => {
    await open(undefined, "Modules");
    const names = [...document.querySelectorAll(".module-name")].map((n) => n.textContent);
    expect(names).toEqual(["Claude Code", "Clock", "Stopwatch", "Timer"]);
  });

  it.each([
    ["Claude Code", true, "The first module always stays in the notch"],
    ["Clock", false, "Pin beside the notch"],
    ["Timer", true, "Enable the module to pin it"],
  ])("the pin button of %s is disabled %s with the title %s", async (name, disabled, title) => {
    await open(undefined, "Modules");
    const pin = screen.getByRole("button", { name: `Pin ${name}` }) as HTMLButtonElement;
    expect(pin.disabled).toBe(disabled);
    expect(pin.title).toBe(title);
  });

  it("pins with auto, then offers the side and unpins", async () => {
    await open(undefined, "Modules");
    await fireEvent.click(screen.getByRole("button", { name: "Pin Clock" }));
    expect(commands("set_module_pin")).toEqual([{ id: "clock", pin: "auto" }]);
    expect(screen.queryByRole("combobox", { name: "Pin side of Clock" })).toBeNull();

    const pinned = settingsView();
    pinned.modules[1] = moduleView("clock", { name: "Clock", pin: "auto" });
    await push(pinned);
    bridge.clear();
    const side = screen.getByRole("combobox", { name: "Pin side of Clock" });
    expect(side.title).toBe("Pin side");
    await fireEvent.change(side, { target: { value: "right" } });
    const unpin = screen.getByRole("button", { name: "Pin Clock" });
    expect(unpin.title).toBe("Unpin");
    await fireEvent.click(unpin);
    expect(commands("set_module_pin")).toEqual([
      { id: "clock", pin: "right" },
      { id: "clock", pin: null },
    ]);
  });

  it("names the pin sides for a vertical edge", async () => {
    const view = settingsView({ edge: "left" });
    view.modules[1] = moduleView("clock", { name: "Clock", pin: "left" });
    await open(view, "Modules");
    expect(screen.getByRole("combobox", { name: "Pin side of Clock" }).title).toBe(
      "Pin side (left: above, right: below)",
    );
  });

  it("switches a module on and off", async () => {
    await open(undefined, "Modules");
    await fireEvent.click(screen.getByRole("switch", { name: "Enable Timer" }));
    await fireEvent.click(screen.getByRole("switch", { name: "Enable Clock" }));
    expect(commands("set_module_enabled")).toEqual([
      { id: "timer", enabled: true },
      { id: "clock", enabled: false },
    ]);
    expect(cardOf("Timer").classList.contains("disabled")).toBe(true);
  });

  it.each([
    ["Clock", false, "Clock settings"],
    ["Stopwatch", true, "This module has no settings"],
    ["Timer", true, "Enable the module first"],
  ])("the settings button of %s is disabled %s with the title %s", async (name, off, title) => {
    await open(undefined, "Modules");
    const button = screen.getByRole("button", { name: `${name} settings` }) as HTMLButtonElement;
    expect(button.disabled).toBe(off);
    expect(button.title).toBe(title);
  });

  it("shows names and descriptions from the back end as text", async () => {
    const view = settingsView({
      modules: [moduleView("x", { name: "<b>bold</b>", description: "<img src=x>" })],
    });
    await open(view, "Modules");
    expect(screen.getByText("<b>bold</b>")).toBeTruthy();
    expect(screen.getByText("<img src=x>")).toBeTruthy();
    expect(document.querySelector(".module-list b, .module-list img")).toBeNull();
  });
});

describe("the module detail page", () => {
  async function openClock() {
    const view = settingsView();
    view.modules[1] = moduleView("clock", {
      name: "Clock",
      description: "Time and date",
      settings: { hour12: true },
    });
    const opened = await open(view, "Modules");
    await fireEvent.click(screen.getByRole("button", { name: "Clock settings" }));
    return { ...opened, view };
  }

  it("mounts the module's panel with its settings and a call that reaches the module", async () => {
    await openClock();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Clock");
    expect(screen.getByText("Time and date")).toBeTruthy();
    expect(document.querySelector(".panel-probe")?.textContent).toBe('{"hour12":true}');
    await fireEvent.click(screen.getByRole("button", { name: "call" }));
    expect(commands("module_call")).toEqual([
      { id: "clock", action: "update", args: { probe: true } },
    ]);
  });

  it("shows a panel's refused call in the error line", async () => {
    bridge.refuse("module_call", "Clock is disabled");
    await openClock();
    await fireEvent.click(screen.getByRole("button", { name: "call" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Clock is disabled");
  });

  it.each([
    ["its close control", () => fireEvent.click(screen.getByRole("button", { name: "Dismiss" }))],
    ["an edit of a field", () => fireEvent.input(screen.getByRole("textbox", { name: "probe" }))],
  ])("takes the error line away with %s", async (_, act) => {
    bridge.refuse("module_call", "Clock is disabled");
    await openClock();
    await fireEvent.click(screen.getByRole("button", { name: "call" }));
    await settle();
    expect(screen.getByRole("alert").textContent).toBe("Clock is disabled");
    await act();
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("goes back to the list with the back link", async () => {
    await openClock();
    await fireEvent.click(screen.getByRole("button", { name: "← Modules" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Modules");
  });

  it("hides the panel of a disabled module", async () => {
    const { view } = await openClock();
    const off = { ...view, modules: view.modules.map((m) => ({ ...m, enabled: false })) };
    await push(off);
    expect(document.querySelector(".panel-probe")).toBeNull();
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Clock");
  });

  it("falls back to the list when the module leaves the view", async () => {
    const { view } = await openClock();
    await push({ ...view, modules: view.modules.filter((m) => m.id !== "clock") });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Modules");
  });
});

describe("the companions page", () => {
  it("links the module names of its intro to their detail pages", async () => {
    const view = settingsView({
      modules: [
        moduleView("companion", { name: "Companion" }),
        moduleView("claude-code", { name: "Claude Code" }),
      ],
    });
    await open(view, "Companions");
    const intro = document.querySelector(".intro")!;
    expect(intro.textContent?.replace(/\s+/g, " ").trim()).toBe(
      "Companions are available in the Companion and Claude Code modules.",
    );
    await fireEvent.click(within(intro as HTMLElement).getByRole("button", { name: "Claude Code" }));
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Claude Code");
  });
});

describe("the companions page's library", () => {
  const pixel = {
    id: "custom:pixel.zip",
    name: "Pixel",
    definition: {
      width: 3,
      height: 2,
      pictures: [["#.#", ".#."]],
      animations: { active: { fps: 6, frames: [0] }, error: "active" },
      moods: {},
    },
    error: null,
  };
  const broken = { id: "custom:broken.zip", name: "broken.zip", definition: null, error: "This .zip file cannot be read" };

  async function library() {
    startCompanionStore();
    await open(undefined, "Companions");
    bridge.emit("companions-changed", [pixel, broken]);
    await tick();
  }

  it("lists packs with their reasons and deletes only on a second click", async () => {
    await library();
    expect(screen.getByText("This .zip file cannot be read")).toBeTruthy();
    const preview = screen.getByRole("button", { name: "broken.zip's animations" }) as HTMLButtonElement;
    expect(preview.disabled).toBe(true);
    const [first] = screen.getAllByRole("button", { name: "Delete" });
    await fireEvent.click(first!);
    expect(first!.textContent).toBe("Confirm");
    expect(commands("delete_companion")).toEqual([]);
    await fireEvent.blur(first!);
    expect(first!.textContent).toBe("Delete");
    await fireEvent.click(first!);
    await fireEvent.click(first!);
    expect(commands("delete_companion")).toEqual([{ id: "custom:pixel.zip" }]);
    bridge.emit("companions-changed", []);
  });

  it("draws a pack that names its one picture tens of thousands of times", async () => {
    const heavy = {
      id: "custom:heavy",
      name: "Heavy",
      definition: {
        width: 96,
        height: 64,
        pictures: [Array.from({ length: 64 }, (_, y) => (y % 2 ? "#" : ".").repeat(96))],
        animations: {
          active: { fps: 6, frames: [0] },
          attention: "active",
          error: "active",
          neutral: { fps: 6, frames: new Array<number>(65535).fill(0) },
          question: "active",
          success: "neutral",
        },
        moods: {},
      },
      error: null,
    };
    await library();
    bridge.emit("companions-changed", [heavy]);
    await tick();
    const row = document.querySelector('[data-companion-row="custom:heavy"]')!;
    expect(row.querySelector(".error-text")).toBeNull();
    // One picture, drawn once: a still picture, as every frame is the same.
    expect(row.querySelectorAll(".companion svg")).toHaveLength(1);
    expect(row.querySelectorAll(".companion svg path")).toHaveLength(1);
    bridge.emit("companions-changed", []);
  });

  it.each([
    ["a name", (): string => "Pixel", "Pixel added", false],
    ["a cancelled dialog", (): null => null, null, false],
    ["a refusal", (): Promise<never> => Promise.reject("The sheet sheet.png is missing"), "The sheet sheet.png is missing", true],
  ] as const)("shows the outcome of an import with %s", async (_, answer, text, error) => {
    bridge.on("import_companion", answer);
    await library();
    await fireEvent.click(screen.getByRole("button", { name: "Add a companion…" }));
    await settle();
    const status = document.querySelector('[role="status"]');
    expect(status?.textContent ?? null).toBe(text);
    if (status !== null) expect(status.classList.contains("error-text")).toBe(error);
    bridge.emit("companions-changed", []);
  });
});

describe("the about page", () => {
  it.each([
    [{ state: "idle" }, true, false],
    [{ state: "checking" }, true, true],
    [{ state: "idle" }, false, true],
  ] as const)("with %o and updates on %s, checking is disabled %s", async (update, on, off) => {
    await open(settingsView({ update, updatesEnabled: on }), "About");
    const check = screen.getByRole("button", { name: "Check now" }) as HTMLButtonElement;
    expect(check.disabled).toBe(off);
    if (!on) expect(screen.getByText("Updates are off in this build.")).toBeTruthy();
  });

  it("sends the log and link commands", async () => {
    await open(undefined, "About");
    for (const name of ["Open the log", "Show in folder", "Website", "Report an issue", "Check now"]) {
      await fireEvent.click(screen.getByRole("button", { name }));
    }
    expect(bridge.commands().map((c) => [c.command, c.args])).toEqual([
      ["open_log", {}],
      ["reveal_log", {}],
      ["open_link", { link: "website" }],
      ["open_link", { link: "issues" }],
      ["check_updates", {}],
    ]);
    // The path is drawn in parts, one per folder, and reads whole.
    const paths = [...document.querySelectorAll(".path")].map((path) => path.textContent);
    expect(paths[0]).toBe("/home/me/.config/dev.quorvel.app");
  });
});
