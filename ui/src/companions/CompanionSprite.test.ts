import { render } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { motion } from "../lib/motion.svelte";
import { BUILTIN_COMPANIONS } from "./builtins";
import CompanionSprite from "./CompanionSprite.svelte";

describe("a companion's sprite", () => {
  afterEach(() => {
    motion.tucked = false;
    motion.hidden = false;
    vi.useRealTimers();
  });

  // bloop's resting animation has an intro of 29 pictures and a loop of 16; molf's working one a
  // loop of 79 and no intro; both at 8 frames a second.
  const cases = [
    {
      id: "bloop",
      tone: "neutral",
      count: 45,
      introEnd: `${(-100 * 29) / 45}%`,
      name: "companion-intro, companion-loop",
      duration: "3625ms, 2000ms",
      timing: "steps(29), steps(16)",
      delay: "-1500ms, 2125ms",
      iterations: "1, infinite",
      fill: "forwards, none",
    },
    {
      id: "molf",
      tone: "active",
      count: 79,
      introEnd: "0%",
      name: "companion-loop",
      duration: "9875ms",
      timing: "steps(79)",
      delay: "-1500ms",
      iterations: "infinite",
      fill: "none",
    },
  ] as const;

  it("lays every frame side by side in one strip that step animations move from where its clock is", () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    for (const c of cases) {
      const item = `strip-${c.id}`;
      const first = render(CompanionSprite, { props: { item, id: c.id, size: "medium", tone: c.tone } });
      first.unmount();
      // Drawn again a moment later, the strip goes on where it was.
      vi.advanceTimersByTime(1500);
      const { container } = render(CompanionSprite, { props: { item, id: c.id, size: "medium", tone: c.tone } });
      const svg = container.querySelector<SVGSVGElement>("svg.playing")!;
      expect(svg, c.id).not.toBeNull();
      const uses = [...svg.querySelectorAll("use")];
      expect(uses.map((u) => Number(u.getAttribute("x")))).toEqual([...Array(c.count).keys()].map((i) => i * 24));
      // Identical pictures are stored once, and every frame refers to one of them.
      const stored = new Set([...svg.querySelectorAll("defs > g")].map((g) => `#${g.id}`));
      expect(stored.size).toBeLessThanOrEqual(c.count);
      for (const use of uses) expect(stored.has(use.getAttribute("href")!)).toBe(true);
      expect(svg.getAttribute("viewBox")).toBe(`0 0 ${24 * c.count} 16`);

      const style = svg.style;
      expect(
        {
          count: style.getPropertyValue("--count"),
          introEnd: style.getPropertyValue("--intro-end"),
          name: style.getPropertyValue("animation-name"),
          duration: style.getPropertyValue("animation-duration"),
          timing: style.getPropertyValue("animation-timing-function"),
          delay: style.getPropertyValue("animation-delay"),
          iterations: style.getPropertyValue("animation-iteration-count"),
          fill: style.getPropertyValue("animation-fill-mode"),
        },
        c.id,
      ).toEqual({
        count: String(c.count),
        introEnd: c.introEnd,
        name: c.name,
        duration: c.duration,
        timing: c.timing,
        delay: c.delay,
        iterations: c.iterations,
        fill: c.fill,
      });
    }
  });

  it("draws one still picture when there is only one, and no timer in any case", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "requestAnimationFrame", "performance"] });
    const picture = BUILTIN_COMPANIONS.bloop!.animations.neutral!.frames[0]!;
    const { container } = render(CompanionSprite, {
      props: { item: "still", id: "bloop", size: "large", tone: "active", animation: { fps: 8, frames: [picture] } },
    });
    const svg = container.querySelector("svg")!;
    expect(svg.classList.contains("playing")).toBe(false);
    expect(svg.querySelectorAll("use")).toHaveLength(0);
    expect(svg.style.getPropertyValue("animation-name")).toBe("");
    render(CompanionSprite, { props: { item: "moving", id: "bit", size: "small", tone: "active" } });
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pauses its animations while nothing may move, and goes on after", () => {
    const { container } = render(CompanionSprite, {
      props: { item: "pause", id: "miso", size: "medium", tone: "active" },
    });
    const state = () => container.querySelector<SVGSVGElement>("svg.playing")!.style.getPropertyValue("animation-play-state");
    expect(state()).toBe("running");
    for (const [tucked, hidden, expected] of [
      [true, false, "paused"],
      [false, true, "paused"],
      [false, false, "running"],
    ] as const) {
      motion.tucked = tucked;
      motion.hidden = hidden;
      flushSync();
      expect(state(), `tucked ${tucked}, hidden ${hidden}`).toBe(expected);
    }
  });
});
