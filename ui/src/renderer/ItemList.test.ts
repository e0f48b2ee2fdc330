import { cleanup, fireEvent, render } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setTransport, type BridgeMessage } from "../ipc";
import { item, section } from "../lib/fixtures";
import type { ContentSection } from "../lib/types";
import { moduleUis } from "../modules/registry";
import ItemList from "./ItemList.svelte";
import { endTyping } from "./typing.svelte";

let sent: BridgeMessage[];

beforeEach(() => {
  sent = [];
  setTransport({
    postMessage(message) {
      sent.push(message);
      return Promise.resolve(null);
    },
  });
});

afterEach(() => {
  endTyping(false);
  cleanup();
  setTransport(null);
});

function commands(): unknown[] {
  return sent.flatMap((m) => (m.kind === "invoke" ? [[m.command, m.args]] : []));
}

function draw(sections: ContentSection[], note: string | null = null) {
  const onaction = vi.fn();
  const onpick = vi.fn();
  const onmenu = vi.fn();
  const result = render(ItemList, { sections, note, moduleUis, onaction, onpick, onmenu });
  return { ...result, onaction, onpick, onmenu };
}

const timer = (value: string, fields = {}) =>
  item("timer:t", {
    stepper: {
      value,
      decrease: { id: "minus", label: "Less", icon: "minus" },
      increase: null,
      editable: true,
    },
    ...fields,
  });

describe("ItemList", () => {
  it("shows the note when there is no section", () => {
    const { container } = draw([], "No module enabled");
    expect(container.querySelector(".note")?.textContent).toBe("No module enabled");
  });

  it("draws outside text as text, never as markup", () => {
    const { container } = draw([section("m", [item("m:a", { title: "<b>x</b>", label: "<img src=x>" })])]);
    expect(container.querySelector("b")).toBeNull();
    expect(container.querySelector("img")).toBeNull();
    expect(container.textContent).toContain("<b>x</b>");
  });

  it("joins label and detail, and shows a row cover only when the image is set", () => {
    const { container } = draw([
      section("m", [item("m:a", { label: "Song", detail: "1:02" }), item("m:b", { image: "" })]),
    ]);
    expect(container.querySelector('[data-item="m:a"] .text')?.textContent).toBe("Song · 1:02");
    expect(container.querySelector('[data-item="m:a"] .cover')).toBeNull();
    expect(container.querySelector('[data-item="m:b"] .cover.placeholder')).not.toBeNull();
  });

  it("shows a placeholder cover for a featured item without an image", () => {
    const { container } = draw([section("media", [item("media:t", { layout: "featured" })])]);
    expect(container.querySelector(".featured .cover.placeholder svg")).not.toBeNull();
    // A featured section has no section icon.
    expect(container.querySelector(".module-icon")).toBeNull();
  });

  it("reports the item under the pointer on click and right click, nothing more from buttons", async () => {
    const { container, onpick, onmenu, onaction } = draw([
      section("m", [
        item("m:a", { dot: true, actions: [{ id: "go", label: "Go", icon: null }] }),
      ]),
    ]);
    await fireEvent.click(container.querySelector('[data-item="m:a"] .mark-column')!);
    expect(onpick).toHaveBeenLastCalledWith("m", "m:a");
    await fireEvent.click(container.querySelector(".section")!);
    expect(onpick).toHaveBeenLastCalledWith("m", null);
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    container.querySelector('[data-item="m:a"]')!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(onmenu).toHaveBeenCalledWith("m", "m:a");

    onpick.mockClear();
    await fireEvent.click(container.querySelector("button.action.text")!);
    expect(onaction).toHaveBeenCalledWith("m:a", "go");
    expect(onpick).not.toHaveBeenCalled();
  });

  it("keeps a place for each transport button a featured item does not offer", () => {
    const act = (id: string, icon: "previous" | "play" | "pause" | "next" | null) => ({
      id,
      label: id,
      icon,
    });
    // actions -> what each place of the row holds, "" for an empty one
    const cases: [ReturnType<typeof act>[], string[]][] = [
      [[act("toggle", "pause"), act("next", "next")], ["", "toggle", "next"]],
      [[act("previous", "previous"), act("toggle", "play")], ["previous", "toggle", ""]],
      [[act("next", "next")], ["", "", "next"]],
      [[act("a", "pause"), act("b", null)], ["a", "b"]],
    ];
    for (const [actions, places] of cases) {
      const { container, unmount } = draw([
        section("media", [item("media:t", { layout: "featured", actions })]),
      ]);
      const held = [...container.querySelectorAll(".actions > .action")].map(
        (place) => place.getAttribute("aria-label") ?? "",
      );
      expect(held).toEqual(places);
      unmount();
    }
  });

  it("shows a button's own tip once the pointer rests on it, and drops it at the next move", async () => {
    vi.useFakeTimers();
    try {
      const { container } = draw([
        section("timer", [
          item("timer:t", {
            title: "Timer",
            actions: [
              { id: "pause", label: "Pause", icon: "pause" },
              { id: "reset", label: "Reset", icon: "reset" },
            ],
          }),
        ]),
      ]);
      const pause = container.querySelector<HTMLElement>('[aria-label="Pause"]')!;
      expect(pause.hasAttribute("title")).toBe(false);
      const tip = () => container.querySelector(".tip")?.textContent?.trim() ?? null;
      await fireEvent.mouseOver(pause, { clientX: 5, clientY: 5 });
      expect(tip()).toBeNull();
      await vi.advanceTimersByTimeAsync(1000);
      expect(tip()).toBe("Pause");
      expect(container.querySelector(".tip")!.getAttribute("role")).toBe("tooltip");
      await fireEvent.mouseMove(pause, { clientX: 6, clientY: 5 });
      expect(tip()).toBeNull();
      await vi.advanceTimersByTimeAsync(1000);
      expect(tip()).toBe("Pause");
      await fireEvent.mouseDown(pause);
      expect(tip()).toBeNull();
      await vi.advanceTimersByTimeAsync(1000);
      expect(tip()).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it("keeps a dragged slider's value while snapshots arrive, until it is let go", async () => {
    const volume = (value: number) =>
      [section("volume", [item("volume:level", { slider: { value, min: 0, max: 100, step: 1, readonly: false } })])];
    const { container, rerender, onaction } = draw(volume(20));
    const input = container.querySelector<HTMLInputElement>("input.slider")!;
    await fireEvent.pointerDown(input);
    input.value = "70";
    await fireEvent.input(input);
    expect(onaction).toHaveBeenCalledWith("volume:level", "set:70");
    await rerender({ sections: volume(30) });
    // The same element, still at the held value.
    expect(container.querySelector("input.slider")).toBe(input);
    expect(input.value).toBe("70");
    await fireEvent.pointerUp(input);
    expect(input.value).toBe("30");
  });

  it("updates rows in place when a new snapshot changes their text", async () => {
    const { container, rerender } = draw([section("clock", [item("clock:now", { label: "10:00" })])]);
    const row = container.querySelector('[data-item="clock:now"]');
    await rerender({ sections: [section("clock", [item("clock:now", { label: "10:01" })])] });
    expect(container.querySelector('[data-item="clock:now"]')).toBe(row);
    expect(row?.textContent).toContain("10:01");
  });

  it.each([
    ["Enter", [["input:", "1:30"]]],
    ["Escape", []],
  ])("typing a value and pressing %s", async (key, actions) => {
    const { container, onaction } = draw([section("timer", [timer("5:00")])]);
    await fireEvent.click(container.querySelector("button.stepper-value")!);
    const input = container.querySelector<HTMLInputElement>("input.stepper-input")!;
    expect(input.value).toBe("5:00");
    expect(document.activeElement).toBe(input);
    expect(commands()).toEqual([["set_typing", { typing: true }]]);
    input.value = "1:30";
    await fireEvent.input(input);
    await fireEvent.keyDown(input, { key });
    expect(onaction.mock.calls).toEqual(actions.map(([prefix, text]) => ["timer:t", `${prefix}${text}`]));
    expect(commands()).toEqual([["set_typing", { typing: true }], ["set_typing", { typing: false }]]);
    expect(container.querySelector("input.stepper-input")).toBeNull();
  });

  it("sends the typed value when the notch loses the keyboard or the pointer presses elsewhere", async () => {
    const { container, onaction } = draw([section("timer", [timer("5:00")])]);
    await fireEvent.click(container.querySelector("button.stepper-value")!);
    window.__quorvel?.emit("typing-lost", null);
    await tick();
    expect(onaction).toHaveBeenLastCalledWith("timer:t", "input:5:00");

    await fireEvent.click(container.querySelector("button.stepper-value")!);
    await fireEvent.pointerDown(document.body);
    expect(onaction).toHaveBeenCalledTimes(2);
  });

  it.each([
    ["down with a decrease", 100, "minus"],
    ["up without an increase", -100, null],
  ])("a wheel turn %s", async (_, deltaY, action) => {
    const { container, onaction } = draw([section("timer", [timer("5:00")])]);
    const wheel = new WheelEvent("wheel", { deltaY, bubbles: true, cancelable: true });
    container.querySelector(".stepper")!.dispatchEvent(wheel);
    expect(wheel.defaultPrevented).toBe(true);
    expect(onaction.mock.calls).toEqual(action === null ? [] : [["timer:t", action]]);
  });

  it("ignores the wheel while a value is typed", async () => {
    const { container, onaction } = draw([section("timer", [timer("5:00")])]);
    await fireEvent.click(container.querySelector("button.stepper-value")!);
    container.querySelector(".stepper")!.dispatchEvent(new WheelEvent("wheel", { deltaY: 100, bubbles: true }));
    expect(onaction).not.toHaveBeenCalled();
  });
});
