import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { item, section, snapshot } from "../lib/fixtures";
import type { ContentSnapshot, StatusSnapshot } from "../lib/types";
import { DEFAULT_STATUS } from "../lib/types";
import { HitAreaSender, NotchShellState, type Cue } from "./shell.svelte";

let calls: [string, unknown][];
let cues: Cue[];
let shell: NotchShellState;

function start(status: Partial<StatusSnapshot> = {}, content: ContentSnapshot = snapshot([])): void {
  shell = new NotchShellState({
    invoke(command, args = {}) {
      calls.push([command, args]);
      return Promise.reject("not available yet");
    },
    play: (cue) => cues.push(cue),
  });
  shell.setWindowSize(1920, 600);
  shell.takeStatus({ ...DEFAULT_STATUS, ...status });
  shell.takeContent(content, false);
}

const sent = (command: string) => calls.filter(([c]) => c === command).map(([, args]) => args);

beforeEach(() => {
  vi.useFakeTimers();
  calls = [];
  cues = [];
});

afterEach(() => {
  shell?.stop();
  vi.useRealTimers();
});

describe("auto-hide", () => {
  it("tucks one delay after nothing blocks it, and tells the back end", () => {
    start({ autoHide: true, autoHideDelayMs: 1000 });
    expect(sent("set_tucked")).toEqual([{ tucked: false }]);
    vi.advanceTimersByTime(999);
    expect(shell.tucked).toBe(false);
    vi.advanceTimersByTime(1);
    expect(shell.tucked).toBe(true);
    expect(sent("set_tucked")).toEqual([{ tucked: false }, { tucked: true }]);
    expect(shell.shift).toEqual({ x: 0, y: -34 });
  });

  it("comes back when the pointer reaches the band, and tucks again after leaving", () => {
    start({ autoHide: true, edge: "left" });
    vi.advanceTimersByTime(1000);
    expect(shell.shift).toEqual({ x: -34, y: 0 });
    shell.setBandHovered(true);
    expect(shell.tucked).toBe(false);
    shell.setBandHovered(false);
    vi.advanceTimersByTime(1000);
    expect(shell.tucked).toBe(true);
  });

  it.each([
    ["a notice", (s: NotchShellState) => s.showNotice("Pinned")],
    ["a hover", (s: NotchShellState) => s.enterNotch()],
    ["auto-hide off", (s: NotchShellState) => s.takeStatus({ ...s.status, autoHide: false })],
  ])("%s keeps it out", (_, block) => {
    start({ autoHide: true });
    block(shell);
    vi.advanceTimersByTime(2000);
    expect(shell.tucked).toBe(false);
  });
});

describe("spotlight", () => {
  const clock = snapshot([section("clock", [item("clock:now")]), section("media", [item("media:t")])]);

  it("stays until the notch has tucked when auto-hide is on", () => {
    start({ autoHide: true, autoHideDelayMs: 1000 }, clock);
    shell.spotlight("media", 3000);
    expect(shell.shownSections.map((s) => s.module)).toEqual(["media"]);
    vi.advanceTimersByTime(3000);
    expect(shell.expiredSpotlights).toEqual(["media"]);
    expect(shell.spotlightModule).toBe("media");
    vi.advanceTimersByTime(1000);
    expect(shell.tucked).toBe(true);
    expect(shell.spotlights).toEqual(["media"]);
    vi.advanceTimersByTime(250);
    expect(shell.spotlights).toEqual([]);
  });

  it("ends on time when auto-hide is off", () => {
    start({}, clock);
    shell.spotlight("media", 3000);
    vi.advanceTimersByTime(2999);
    expect(shell.spotlights).toEqual(["media"]);
    vi.advanceTimersByTime(1);
    expect(shell.spotlights).toEqual([]);
  });

  it("lasts until a scrolling text has been read", () => {
    start({}, clock);
    shell.spotlight("media", 3000);
    vi.advanceTimersByTime(1000);
    shell.textReadTime("media", 5000);
    vi.advanceTimersByTime(4999);
    expect(shell.spotlights).toEqual(["media"]);
    vi.advanceTimersByTime(1);
    expect(shell.spotlights).toEqual([]);
  });
});

describe("alerts", () => {
  const timers = (tones: [string, string][], pin: "left" | null = null) =>
    snapshot([
      section("clock", [item("clock:now")]),
      section("claude-code", tones.map(([id, tone]) => item(`claude-code:${id}`, { tone: tone as never })), { pin }),
    ]);

  it("plays one cue for several alerts, the most pressing", () => {
    start({}, timers([["a", "active"], ["b", "active"]]));
    shell.takeContent(timers([["a", "success"], ["b", "error"]]));
    expect(cues).toEqual(["error"]);
  });

  it("stays silent for an alert that was already there", () => {
    start({}, timers([["a", "attention"]]));
    shell.takeContent(timers([["a", "attention"]]));
    expect(cues).toEqual([]);
    expect(shell.attention).toBe(false);
  });

  it("opens the notch for 4 s with only the alerted module's card", () => {
    start({}, timers([["a", "active"]]));
    shell.takeContent(timers([["a", "question"]]));
    expect(shell.expanded).toBe(true);
    expect(shell.cardSections.map((s) => s.module)).toEqual(["claude-code"]);
    vi.advanceTimersByTime(4000);
    expect(shell.expanded).toBe(false);
  });

  it("opens a pinned module's pin instead of the notch", () => {
    start({}, timers([["a", "active"]], "left"));
    shell.takeContent(timers([["a", "success"]], "left"));
    expect(shell.expanded).toBe(false);
    expect(shell.layout.pins[0]?.open).toBe(true);
    vi.advanceTimersByTime(4000);
    expect(shell.layout.pins[0]?.open).toBe(false);
  });

  it("sounds the alarm every 2 s for the first minute of ringing", () => {
    const ring = (ringing: boolean) => snapshot([section("timer", [item("timer:t", { ringing })])]);
    start({}, ring(false));
    shell.takeContent(ring(true));
    expect(cues).toEqual(["alarm"]);
    vi.advanceTimersByTime(60_000);
    expect(cues.length).toBe(1 + 30);
    vi.advanceTimersByTime(30_000);
    expect(cues.length).toBe(31);
    shell.takeContent(ring(true));
    expect(cues.length).toBe(31);
  });

  it("stops the alarm at once when nothing rings any more", () => {
    const ring = (ringing: boolean) => snapshot([section("timer", [item("timer:t", { ringing })])]);
    start({}, ring(true));
    shell.takeContent(ring(false));
    vi.advanceTimersByTime(10_000);
    expect(cues).toEqual(["alarm"]);
  });
});

describe("reveal", () => {
  it("slides in after standing out of view, and out again after its time", () => {
    start();
    shell.reveal("volume", 1500);
    expect(shell.shift).toEqual({ x: 0, y: -46 });
    expect(shell.layerDuration).toBe(300);
    vi.advanceTimersByTime(120);
    expect(shell.shift).toEqual({ x: 0, y: 0 });
    vi.advanceTimersByTime(1380);
    expect(shell.revealAway).toBe(true);
    shell.revealEnd();
    expect(shell.shift).toEqual({ x: 0, y: 0 });
    expect(shell.revealedModule).toBeNull();
  });

  it("keeps the notch in view for a second reveal and reschedules the slide-out", () => {
    start();
    shell.reveal("volume", 1500);
    vi.advanceTimersByTime(1000);
    shell.reveal("media", 1500);
    expect(shell.revealAway).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(shell.revealAway).toBe(false);
    vi.advanceTimersByTime(500);
    expect(shell.revealAway).toBe(true);
  });
});

describe("notice", () => {
  it("hides the opened cards for 3 s", () => {
    start({}, snapshot([section("clock", [item("clock:now")])]));
    shell.enterNotch();
    expect(shell.expanded).toBe(true);
    shell.showNotice("Pinned");
    expect(shell.expanded).toBe(false);
    vi.advanceTimersByTime(3000);
    expect(shell.notice).toBeNull();
    expect(shell.expanded).toBe(true);
  });
});

describe("pointer", () => {
  const two = snapshot([section("clock", [item("clock:now")]), section("media", [item("media:t")], { pin: "right" })]);

  it("watches the cards' area when the opened notch is left, and folds on pointer-left", () => {
    start({}, two);
    shell.enterNotch();
    shell.leaveNotch();
    expect(shell.hovered).toBe(true);
    expect(sent("watch_leave")).toEqual([{ area: { x: 770, y: 0, width: 380, height: 44 } }]);
    shell.pointerLeft();
    expect(shell.hovered).toBe(false);
  });

  it("moves from the notch to a pin: the notch folds, the pin opens and is watched on leaving", () => {
    start({}, two);
    shell.enterNotch();
    shell.leaveNotch();
    shell.enterPin("media");
    expect(shell.hovered).toBe(false);
    expect(sent("cancel_leave")).toHaveLength(1);
    expect(shell.openPin).toBe("media");
    shell.leavePin("media");
    expect(sent("watch_leave")).toHaveLength(2);
    shell.pointerLeft();
    expect(shell.openPin).toBeNull();
  });

  // The page may never report leaving (the button under the pointer was replaced by a click,
  // then the pointer jumped away): the back end's watch must already be running.
  it("watches what the pointer opened from the start, so pointer-left closes it without a leave", () => {
    start({}, two);
    shell.enterNotch();
    expect(sent("watch_leave")).toEqual([{ area: { x: 770, y: 0, width: 380, height: 44 } }]);
    shell.pointerLeft();
    expect(shell.hovered).toBe(false);
    expect(shell.expanded).toBe(false);

    shell.enterPin("media");
    expect(sent("watch_leave")).toHaveLength(2);
    shell.pointerLeft();
    expect(shell.openPin).toBeNull();
    expect(sent("cancel_leave")).toEqual([]);
  });

  it("moves the watched area with the cards while open, and stops watching once folded", () => {
    start({}, two);
    shell.enterNotch();
    shell.takeContent(snapshot([section("clock", [item("clock:now"), item("clock:alarm")]), two.sections[1]!]), false);
    expect(sent("watch_leave").at(-1)).toEqual({ area: { x: 770, y: 0, width: 380, height: 70 } });
    shell.enterNotch();
    expect(sent("watch_leave")).toHaveLength(2);
    shell.showNotice("Pinned");
    expect(sent("cancel_leave")).toHaveLength(1);
  });

  it("in movable mode does not open, acknowledge or ask for menus, but drags", async () => {
    start({ movable: true }, two);
    shell.enterNotch();
    expect(shell.expanded).toBe(false);
    shell.click("clock", null);
    shell.menu("clock", "clock:now");
    expect(sent("acknowledge")).toEqual([]);
    expect(sent("module_menu")).toEqual([]);
    expect(shell.pointerDown(0)).toBe(true);
    shell.pointerMove();
    shell.pointerMove();
    expect(sent("drag")).toHaveLength(1);
    await vi.runAllTicks();
    await Promise.resolve();
    shell.pointerMove();
    expect(sent("drag")).toHaveLength(2);
    shell.pointerUp();
    expect(sent("end_drag")).toHaveLength(1);
  });

  it("sends clicks and right clicks with the module and item", () => {
    start({}, two);
    shell.click("clock", null);
    shell.menu("clock", "clock:now");
    shell.action("media:t", "play");
    expect(sent("acknowledge")).toEqual([{ module: "clock", item: null }]);
    expect(sent("module_menu")).toEqual([{ module: "clock", item: "clock:now" }]);
    expect(sent("item_action")).toEqual([{ item: "media:t", action: "play" }]);
  });

  it("sends no shapes before the window has a size", () => {
    start();
    shell.setWindowSize(0, 0);
    expect(shell.shapes(shell.layout, shell.cards)).toEqual([]);
  });
});

describe("start", () => {
  it("takes the first snapshots from the back end unless an event was newer", async () => {
    const replies: Record<string, (value: unknown) => void> = {};
    shell = new NotchShellState({
      invoke: (command) => new Promise((resolve) => (replies[command] = resolve)),
      play: () => {},
    });
    shell.start();
    shell.takeContent(snapshot([section("clock", [item("clock:now", { label: "newer" })])]));
    replies.get_content?.(snapshot([section("clock", [item("clock:now", { label: "older" })])]));
    replies.get_status?.({ ...DEFAULT_STATUS, edge: "left" });
    await Promise.resolve();
    await Promise.resolve();
    expect(shell.content.sections[0]?.items[0]?.label).toBe("newer");
    expect(shell.status.edge).toBe("left");
  });
});

describe("HitAreaSender", () => {
  it("covers old and new places during the transition, then settles on the new ones", () => {
    const sentShapes: unknown[] = [];
    const sender = new HitAreaSender((_, args) => sentShapes.push((args as { shapes: unknown }).shapes));
    const folded = { x: 810, y: 0, width: 300, height: 36, radius: 14, attached: true, flare: 6 };
    const open = { x: 770, y: 0, width: 380, height: 137, radius: 20, attached: true, flare: 6 };
    const pin = { x: 1128, y: 0, width: 100, height: 36, radius: 14, attached: true, flare: 6 };
    sender.update([{ key: "notch", shape: folded }, { key: "pin:media", shape: pin }], 250);
    vi.advanceTimersByTime(260);
    sentShapes.length = 0;
    sender.update([{ key: "notch", shape: open }], 250);
    sender.update([{ key: "notch", shape: open }], 250);
    expect(sentShapes).toEqual([[open, { ...open, radius: 14 }, pin]]);
    vi.advanceTimersByTime(259);
    expect(sentShapes).toHaveLength(1);
    vi.advanceTimersByTime(1);
    expect(sentShapes[1]).toEqual([open]);
  });
});
