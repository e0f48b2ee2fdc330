import { cleanup, fireEvent, render } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { item, section } from "../lib/fixtures";
import type { ContentSection, Edge } from "../lib/types";
import { moduleUis } from "../modules/registry";
import type { Card } from "./layout";
import NotchBody from "./NotchBody.svelte";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

const folded = (edge: Edge): Card =>
  edge === "left" || edge === "right"
    ? { width: 36, height: 120, radius: 14, sections: [] }
    : { width: 300, height: 36, radius: 14, sections: [] };

function draw(fields: Record<string, unknown> = {}) {
  const edge = (fields.edge as Edge | undefined) ?? "top";
  const props = {
    cards: [folded(edge)],
    start: 0,
    upwards: false,
    foldedWidth: 300,
    duration: 250,
    sections: [] as ContentSection[],
    note: null,
    notice: null,
    spotlightModule: null,
    flare: 6,
    bubble: false,
    edge,
    style: "notch" as const,
    expanded: false,
    movable: false,
    moduleUis,
    onclick: vi.fn(),
    onmenu: vi.fn(),
    onaction: vi.fn(),
    onenter: vi.fn(),
    onleave: vi.fn(),
    onpointerdown: vi.fn(),
    onpointermove: vi.fn(),
    onpointerup: vi.fn(),
    ontextreadtime: vi.fn(),
    onbubblewidth: vi.fn(),
    onpick: vi.fn(),
    onlistmenu: vi.fn(),
    ...fields,
  };
  return { ...render(NotchBody, props), props };
}

const position = (fields = {}) => [
  section("media", [
    item("media:t", {
      label: "Song",
      slider: { value: 50, min: 0, max: 100, step: 1, readonly: false },
      outline: true,
      ...fields,
    }),
  ]),
];

describe("NotchBody", () => {
  it.each<[string, Edge, Record<string, unknown>, boolean]>([
    ["along the top", "top", {}, true],
    ["along the bottom", "bottom", {}, true],
    ["on a side edge", "left", {}, false],
    ["for a meter", "top", { meter: true }, false],
    ["for a quiet item", "top", { quiet: true }, false],
  ])("draws the outline progress %s: %s", (_, edge, fields, drawn) => {
    const { container } = draw({ edge, sections: position(fields) });
    expect(container.querySelector(".outline-progress") !== null).toBe(drawn);
  });

  it("replaces everything by a notice, folded or open", async () => {
    const { container, rerender } = draw({ sections: position(), notice: "Pinned" });
    expect(container.querySelector(".notch")?.textContent?.trim()).toBe("Pinned");
    await rerender({ expanded: true, cards: [{ width: 380, height: 44, radius: 20, sections: position() }] });
    expect(container.querySelector(".list")).toBeNull();
    expect(container.querySelector(".notice")?.textContent).toBe("Pinned");
  });

  it.each<[boolean, Record<string, string>]>([
    [true, { left: "0px", bottom: "-6px" }],
    [false, { left: "0px", top: "-6px" }],
  ])("on a left edge with two cards, upwards %s, draws only one flare", (upwards, place) => {
    const cards = [
      { width: 380, height: 100, radius: 20, sections: [] },
      { width: 380, height: 60, radius: 16, sections: [section("m", [item("m:1")])] },
    ];
    const { container } = draw({ edge: "left", cards, upwards, expanded: true });
    const flares = container.querySelectorAll<HTMLElement>(".flare");
    expect(flares).toHaveLength(1);
    for (const [key, value] of Object.entries(place)) {
      expect(flares[0]!.style.getPropertyValue(key)).toBe(value);
    }
  });

  it("shows a side-edge bubble as the horizontal row", () => {
    const sections = [section("media", [item("media:t", { label: "Song", bubble: true })])];
    const bubble = draw({ edge: "right", sections, bubble: true, cards: [{ width: 120, height: 36, radius: 14, sections: [] }] });
    expect(bubble.container.querySelector(".row.compact.bubble")).not.toBeNull();
    cleanup();
    const column = draw({ edge: "right", sections: [section("clock", [item("clock:now", { stack: ["10", "42"] })])] });
    expect(column.container.querySelector(".notch.vertical .stacked")?.textContent).toBe("1042");
  });

  it("reports a click and a right click of the folded notch with the featured module", async () => {
    const sections = [section("clock", [item("clock:now", { label: "10:42" })])];
    const { container, props } = draw({ sections });
    const notch = container.querySelector(".notch")!;
    await fireEvent.click(notch);
    expect(props.onclick).toHaveBeenCalledWith("clock");
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    notch.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(props.onmenu).toHaveBeenCalledWith("clock", "clock:now");
  });

  it("dims a playing track's text after five seconds", async () => {
    vi.useFakeTimers();
    const track = (label: string) => [
      section("media", [item("media:t", { label, activity: "music" })]),
    ];
    const { container, rerender } = draw({ sections: track("Song") });
    await tick();
    const label = () => container.querySelector(".row.compact .label")!;
    expect(label().classList.contains("dimmed")).toBe(false);
    vi.advanceTimersByTime(5000);
    await tick();
    expect(label().classList.contains("dimmed")).toBe(true);
    // A new track is bright again.
    await rerender({ sections: track("Next song") });
    await tick();
    expect(label().classList.contains("dimmed")).toBe(false);
  });
});
