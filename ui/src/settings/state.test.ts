import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { language, setLanguage } from "../i18n/index.svelte";
import { FakeBridge } from "./bridge";
import { settingsView } from "./fixtures";
import { SettingsState } from "./state.svelte";
import { startDrag } from "./drag";
import { resetTheme } from "../theme/theme";
import type { SettingsView } from "./view";

let bridge: FakeBridge;
let stop: (() => void) | null = null;

beforeEach(() => {
  bridge = new FakeBridge();
});

afterEach(() => {
  stop?.();
  stop = null;
  bridge.close();
  setLanguage("en");
  vi.useRealTimers();
});

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

function started(clipboard: (text: string) => Promise<void> = async () => {}): SettingsState {
  const app = new SettingsState({ writeClipboard: clipboard });
  stop = app.start();
  return app;
}

describe("start and refresh", () => {
  it("asks for the view and the companion library, and takes the reply", async () => {
    bridge.on("get_settings", () => settingsView({ gap: 22 }));
    const app = started();
    await settle();
    expect(bridge.commands().map((c) => c.command).sort()).toEqual([
      "get_settings",
      "reload_companions",
    ]);
    expect(app.view?.gap).toBe(22);
    expect(app.gap).toBe(22);
  });

  it("refreshes on every focus of the window", async () => {
    const app = started();
    await settle();
    bridge.clear();
    bridge.on("get_settings", () => settingsView({ edge: "left" }));
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(bridge.commands("get_settings")).toHaveLength(1);
    expect(bridge.commands("reload_companions")).toHaveLength(1);
    expect(app.view?.edge).toBe("left");
  });

  it("keeps the previous view when a refresh is refused, and shows no error", async () => {
    bridge.on("get_settings", () => settingsView({ gap: 30 }));
    const app = started();
    await settle();
    bridge.refuse("get_settings", "busy").refuse("reload_companions", "nope");
    window.dispatchEvent(new Event("focus"));
    await settle();
    expect(app.view?.gap).toBe(30);
    expect(app.error).toBeNull();
  });

  it("stops listening once ended", async () => {
    const app = started();
    await settle();
    stop?.();
    stop = null;
    bridge.clear();
    window.dispatchEvent(new Event("focus"));
    bridge.emit("settings-changed", settingsView({ gap: 5 }));
    expect(bridge.commands()).toHaveLength(0);
    expect(app.view?.gap).not.toBe(5);
  });
});

describe("events", () => {
  it("takes every settings-changed payload as the view and follows its language", async () => {
    const app = started();
    bridge.emit("settings-changed", settingsView({ shownLanguage: "fr", appearance: "dark" }));
    expect(app.view?.shownLanguage).toBe("fr");
    expect(language()).toBe("fr");
    expect(document.documentElement.lang).toBe("fr");
    expect(document.documentElement.dataset.theme).toBe("dark");
  });

  it("takes the notch's look, which the previews and swatches of companions are drawn in", () => {
    started();
    const root = document.documentElement;
    const cases: [Partial<SettingsView>, string, string][] = [
      // appearance, notch colour -> the notch's look, its background on the root
      [{ appearance: "light", notchColor: null }, "light", ""],
      [{ appearance: "dark", notchColor: null }, "dark", ""],
      [{ appearance: "dark", notchColor: "#f5f0e1" }, "light", "#f5f0e1"],
      [{ appearance: "light", notchColor: "#1d3557" }, "dark", "#1d3557"],
    ];
    for (const [view, look, background] of cases) {
      bridge.emit("settings-changed", settingsView(view));
      expect([root.dataset.notch, root.style.getPropertyValue("--notch-bg")], JSON.stringify(view)).toEqual([
        look,
        background,
      ]);
    }
    resetTheme();
  });

  it("ignores update-changed before the first view", () => {
    const app = started();
    bridge.emit("update-changed", { state: "checking" });
    expect(app.view).toBeNull();
  });

  it("replaces only the update status of the view", () => {
    const app = started();
    bridge.emit("settings-changed", settingsView({ gap: 17 }));
    bridge.emit("update-changed", { state: "available", version: "0.2.0", notes: "Faster" });
    expect(app.view?.update).toEqual({ state: "available", version: "0.2.0", notes: "Faster" });
    expect(app.view?.gap).toBe(17);
  });
});

describe("local values", () => {
  it("are put back by a new view after a change the back end refused", async () => {
    bridge.refuse("set_gap", "Gap between 4 and 40 px");
    const app = started();
    app.takeView(settingsView({ style: "pill", gap: 12 }));
    app.gap = 3;
    await app.runCommand("set_gap", { gap: app.gap });
    expect(app.gap).toBe(3);
    expect(app.error).toBe("Gap between 4 and 40 px");
    bridge.emit("settings-changed", settingsView({ style: "pill", gap: 12 }));
    expect(app.gap).toBe(12);
  });
});

describe("runCommand", () => {
  it("shows a refusal's text unchanged and clears it at the next command", async () => {
    bridge.refuse("set_edge", "command set_edge is not available yet");
    const app = started();
    expect(await app.runCommand("set_edge", { edge: "left" })).toBeUndefined();
    expect(app.error).toBe("command set_edge is not available yet");
    await app.runCommand("set_sound", { enabled: true });
    expect(app.error).toBeNull();
    expect(bridge.commands("set_sound")[0]?.args).toEqual({ enabled: true });
  });

  it("gives the reply of a command that succeeds", async () => {
    bridge.on("module_call", () => ({ ok: 1 }));
    const app = started();
    expect(await app.runCommand("module_call", { id: "clock" })).toEqual({ ok: 1 });
  });

  it("tells a form whether its command was taken, a refusal in the error line", async () => {
    bridge.refuse("module_call", "Choose a port between 1024 and 65535");
    bridge.on("set_sound", () => null);
    const app = started();
    expect(await app.commandTaken("module_call", { id: "claude-code" })).toBe(false);
    expect(app.error).toBe("Choose a port between 1024 and 65535");
    expect(await app.commandTaken("set_sound", { enabled: true })).toBe(true);
    expect(app.error).toBeNull();
  });

  it("clears the error and the selected module when the page changes", async () => {
    bridge.refuse("recenter", "no");
    const app = started();
    await app.runCommand("recenter");
    app.openModule("clock");
    expect(app.page).toBe("modules");
    app.choosePage("about");
    expect(app.error).toBeNull();
    expect(app.selectedModule).toBeNull();
  });
});

describe("copyCrashReport", () => {
  it("writes the report to the clipboard and says so for 2 s after the last copy", async () => {
    vi.useFakeTimers();
    bridge.on("crash_report", () => "Quorvel 0.1.4\n--- Log ---\n");
    const written: string[] = [];
    const app = started(async (text) => {
      written.push(text);
    });
    await app.copyCrashReport();
    expect(written).toEqual(["Quorvel 0.1.4\n--- Log ---\n"]);
    expect(app.copied).toBe(true);
    vi.advanceTimersByTime(1500);
    await app.copyCrashReport();
    vi.advanceTimersByTime(1000);
    expect(app.copied).toBe(true);
    vi.advanceTimersByTime(1000);
    expect(app.copied).toBe(false);
  });

  it.each([
    ["the command", true, false],
    ["the clipboard", false, true],
  ])("shows the copy failure when %s fails", async (_name, commandFails, clipboardFails) => {
    if (commandFails) bridge.refuse("crash_report", "boom");
    else bridge.on("crash_report", () => "report");
    const app = started(() =>
      clipboardFails ? Promise.reject(new Error("denied")) : Promise.resolve(),
    );
    await app.copyCrashReport();
    expect(app.error).toBe("Cannot copy the report");
    expect(app.copied).toBe(false);
  });
});

describe("module order", () => {
  it("keeps a dropped order through views until the command has finished", async () => {
    let finish: (value: unknown) => void = () => {};
    bridge.on("set_module_order", () => new Promise((resolve) => (finish = resolve)));
    const app = started();
    app.takeView(settingsView());
    app.drag = { ...startDrag(0, 0, [0, 60, 120], [50, 50, 50], 10), to: 2 };
    const ending = app.endDrag(["a", "b", "c"]);
    expect(app.pendingOrder).toEqual(["b", "c", "a"]);
    expect(bridge.commands("set_module_order")[0]?.args).toEqual({ order: ["b", "c", "a"] });
    // The order stays shown until the back end has answered.
    finish(null);
    await ending;
    expect(app.pendingOrder).toBeNull();
  });

  it("keeps a second drop's order when the first drop's command finishes", async () => {
    const finishers: ((value: unknown) => void)[] = [];
    bridge.on("set_module_order", () => new Promise((resolve) => finishers.push(resolve)));
    const app = started();
    app.drag = { ...startDrag(0, 0, [0, 60, 120], [50, 50, 50], 10), to: 1 };
    const first = app.endDrag(["a", "b", "c"]);
    app.drag = { ...startDrag(2, 0, [0, 60, 120], [50, 50, 50], 10), to: 0 };
    const second = app.endDrag(["b", "a", "c"]);
    finishers[0]?.(null);
    await first;
    expect(app.pendingOrder).toEqual(["c", "b", "a"]);
    finishers[1]?.(null);
    await second;
    expect(app.pendingOrder).toBeNull();
  });

  it("keeps the pending order through a view that arrives during a drag", () => {
    const app = started();
    app.pendingOrder = ["b", "a"];
    app.drag = startDrag(0, 0, [0, 60], [50, 50], 10);
    app.takeView(settingsView());
    expect(app.pendingOrder).toEqual(["b", "a"]);
    app.drag = null;
    app.takeView(settingsView());
    expect(app.pendingOrder).toBeNull();
  });

  it("sends nothing for a card dropped at its own place", async () => {
    const app = started();
    app.drag = startDrag(1, 0, [0, 60], [50, 50], 10);
    await app.endDrag(["a", "b"]);
    expect(bridge.commands("set_module_order")).toHaveLength(0);
    expect(app.drag).toBeNull();
  });
});

describe("previewLook", () => {
  it("sends the look to the notch window only", () => {
    const app = started();
    app.previewLook(45, 10);
    expect(bridge.events()).toEqual([
      { target: "notch", event: "notch-look-preview", payload: { opacity: 45, grain: 10 } },
    ]);
  });
});
