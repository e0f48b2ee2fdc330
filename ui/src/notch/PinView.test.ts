import { cleanup, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { item, section } from "../lib/fixtures";
import { cornerRadius } from "../lib/shape";
import type { ContentSection, Edge } from "../lib/types";
import { moduleUis } from "../modules/registry";
import PinView from "./PinView.svelte";

afterEach(cleanup);

function draw(pinned: ContentSection, fields: Record<string, unknown> = {}) {
  const edge = (fields.edge as Edge | undefined) ?? "top";
  const props = {
    section: pinned,
    rect: { x: 1128, y: 0, width: 200, height: 36 },
    radius: cornerRadius(edge, "notch", 14),
    open: false,
    spotlit: false,
    edge,
    flare: 6,
    vertical: edge === "left" || edge === "right",
    moduleUis,
    onenter: vi.fn(),
    onleave: vi.fn(),
    onclick: vi.fn(),
    onaction: vi.fn(),
    onmenu: vi.fn(),
    ontextreadtime: vi.fn(),
    onmeasure: vi.fn(),
    ...fields,
  };
  return { ...render(PinView, props), props };
}

const media = (fields = {}) =>
  section("media", [item("media:t", { quiet: true, image: "data:image/png;base64,AA==", label: "Song", ...fields })], { pin: "right" });

describe("PinView", () => {
  it.each([
    ["quiet: only the cover", false, 1, null],
    ["spotlit: the cover and the label", true, 1, "Song"],
  ])("a closed media pin, %s", (_, spotlit, covers, label) => {
    const { container } = draw(media(), { spotlit });
    expect(container.querySelectorAll(".summary .cover")).toHaveLength(covers);
    expect(container.querySelector(".summary .label")?.textContent ?? null).toBe(label);
  });

  it.each<[Edge, number, number]>([
    ["top", 4, 1],
    ["left", 3, 2],
  ])("five marks with a companion along the %s edge: %i shown, +%i", (edge, shown, hidden) => {
    const companion = { id: "molf", size: "small", color: null, dimmed: false, reactive: false } as const;
    const items = [0, 1, 2, 3, 4].map((i) =>
      item(`claude-code:${i}`, { dot: true, companion: i === 0 ? companion : null }),
    );
    const { container } = draw(section("claude-code", items, { pin: "left" }), { edge });
    expect(container.querySelectorAll(".marks > *")).toHaveLength(shown);
    expect(container.querySelector(".more")?.textContent).toBe(`+${hidden}`);
  });

  it("shows all five plain dots without a count", () => {
    const items = [0, 1, 2, 3, 4].map((i) => item(`claude-code:${i}`, { dot: true }));
    const { container } = draw(section("claude-code", items, { pin: "left" }));
    expect(container.querySelectorAll(".marks .dot")).toHaveLength(5);
    expect(container.querySelector(".more")).toBeNull();
  });

  it("shows a meter's value rounded after its icon", () => {
    const volume = section("volume", [
      item("volume:v", { meter: true, slider: { value: 42.6, min: 0, max: 100, step: 1, readonly: false }, iconAction: { id: "mute", label: "Mute", icon: null } }),
    ], { pin: "left" });
    const { container } = draw(volume);
    expect(container.querySelector(".summary .icon-button")).not.toBeNull();
    expect(container.querySelector(".summary .meter-value")?.textContent).toBe("43");
  });

  it("on the right edge in the notch style squares the edge side and draws two flares", () => {
    const { container } = draw(media(), { edge: "right", rect: { x: 364, y: 300, width: 36, height: 56 } });
    const pin = container.querySelector<HTMLElement>(".pin")!;
    expect(pin.style.borderRadius).toBe("14px 0 0 14px");
    const flares = [...container.querySelectorAll<HTMLElement>(".flare")];
    expect(flares.map((f) => [f.style.right, f.style.top || null, f.style.bottom || null])).toEqual([
      ["0px", "-6px", null],
      ["0px", null, "-6px"],
    ]);
  });

  it("asks for the menu of the only item on a right click of its background", () => {
    const { container, props } = draw(media());
    const menu = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
    container.querySelector(".pin")!.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    expect(props.onmenu).toHaveBeenCalledWith("media", "media:t");
  });
});
