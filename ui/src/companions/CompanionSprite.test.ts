import { render } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { motion } from "../lib/motion.svelte";
import CompanionSprite from "./CompanionSprite.svelte";

describe("a companion's sprite", () => {
  afterEach(() => {
    motion.tucked = false;
    motion.hidden = false;
    vi.useRealTimers();
  });

  it("shows one picture at a time, steps at its frame rate and holds still while nothing may move", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "performance"] });
    const { container } = render(CompanionSprite, {
      props: { item: "companion:companion", id: "bloop", size: "medium", tone: "active" },
    });
    const svg = () => container.querySelector("svg.playing")!;
    expect(svg().querySelectorAll("use")).toHaveLength(1);
    expect(svg().getAttribute("viewBox")).toMatch(/^0 0 \d+ \d+$/);

    const seen = new Set<string | null>();
    for (let i = 0; i < 12; ++i) {
      seen.add(svg().getAttribute("data-frame"));
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(seen.size).toBeGreaterThan(1);

    motion.tucked = true;
    flushSync();
    expect(vi.getTimerCount()).toBe(0);
    const held = svg().getAttribute("data-frame");
    await vi.advanceTimersByTimeAsync(3000);
    expect(svg().getAttribute("data-frame")).toBe(held);

    motion.tucked = false;
    flushSync();
    expect(vi.getTimerCount()).toBe(1);
  });
});
