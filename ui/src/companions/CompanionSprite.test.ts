import { render } from "@testing-library/svelte";
import { flushSync } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { motion } from "../lib/motion.svelte";
import { BUILTIN_COMPANIONS } from "./builtins";
import CompanionSprite from "./CompanionSprite.svelte";
import type { StripKeyframe, StripMove } from "./sprite";

// jsdom has no Web Animations: a stand-in for Element.animate that keeps the play state as the
// engine does, spied on to see what each element was asked to play since the call.
function standIn(): Animation {
  const animation = {
    id: "",
    playState: "running" as AnimationPlayState,
    pause: () => void (animation.playState = "paused"),
    play: () => void (animation.playState = "running"),
    cancel: () => void (animation.playState = "idle"),
  };
  return animation as unknown as Animation;
}

function watchAnimations() {
  const animate = vi.spyOn(Element.prototype, "animate").mockClear();
  return () =>
    animate.mock.calls.map(([keyframes, timing], i) => ({
      target: animate.mock.contexts[i] as Element,
      keyframes: keyframes as unknown as StripKeyframe[],
      timing: timing as StripMove["timing"],
      animation: animate.mock.results[i]!.value as Animation & { playState: AnimationPlayState },
    }));
}

describe("a companion's sprite", () => {
  beforeEach(() => {
    Element.prototype.animate = standIn;
  });

  afterEach(() => {
    motion.tucked = false;
    motion.hidden = false;
    vi.useRealTimers();
    vi.restoreAllMocks();
    delete (Element.prototype as Partial<Element>).animate;
  });

  // bloop's resting animation has an intro of 29 frames showing 13 pictures in 12 changes and a
  // loop of 16 frames with 6; molf's working one a loop of 79 frames, 21 pictures, 52 changes,
  // and no intro; both at 8 frames a second.
  const cases = [
    {
      id: "bloop",
      tone: "neutral",
      pictures: 13,
      moves: [
        { id: "companion-intro", keyframes: 13, duration: 3625, delay: -1500, iterations: 1, fill: "forwards" },
        { id: "companion-loop", keyframes: 7, duration: 2000, delay: 2125, iterations: Infinity, fill: "none" },
      ],
    },
    {
      id: "molf",
      tone: "active",
      pictures: 21,
      moves: [
        { id: "companion-loop", keyframes: 53, duration: 9875, delay: -1500, iterations: Infinity, fill: "none" },
      ],
    },
  ] as const;

  it("lays each picture once in a strip that animations move, at picture changes only, from where its clock is", () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    for (const c of cases) {
      const item = `strip-${c.id}`;
      const before = watchAnimations();
      const first = render(CompanionSprite, { props: { item, id: c.id, size: "medium", tone: c.tone } });
      first.unmount();
      const cancelled = before().map((a) => a.animation.playState);
      expect(cancelled, "cancelled with the strip").toEqual(c.moves.map(() => "idle"));
      // Drawn again a moment later, the strip goes on where it was.
      vi.advanceTimersByTime(1500);
      const played = watchAnimations();
      const { container } = render(CompanionSprite, { props: { item, id: c.id, size: "medium", tone: c.tone } });
      const svg = container.querySelector<SVGSVGElement>("svg.playing")!;
      expect(svg, c.id).not.toBeNull();
      const slots = [...svg.querySelectorAll(":scope > g")].map((g) => g.getAttribute("transform"));
      expect(slots).toEqual([...Array(c.pictures).keys()].map((i) => `translate(${i * 24} 0)`));
      expect(svg.getAttribute("viewBox")).toBe(`0 0 ${24 * c.pictures} 16`);
      expect(svg.style.getPropertyValue("--count")).toBe(String(c.pictures));

      expect(
        played().map((a) => ({ id: a.animation.id, keyframes: a.keyframes.length, ...a.timing, easing: undefined })),
        c.id,
      ).toEqual(c.moves.map((m) => ({ ...m, easing: undefined })));
      for (const a of played()) {
        expect(a.target).toBe(svg);
        expect(a.timing.easing).toBe("linear");
        // Each keyframe is held until the next, and each one changes the picture.
        for (const [i, k] of a.keyframes.entries()) {
          expect(k.easing).toBe("step-end");
          if (i > 0 && k.offset < 1) expect(k.transform).not.toBe(a.keyframes[i - 1]!.transform);
        }
      }
    }
  });

  it("draws one still picture when there is only one, and no timer in any case", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "setInterval", "requestAnimationFrame", "performance"] });
    const played = watchAnimations();
    const picture = BUILTIN_COMPANIONS.bloop!.animations.neutral!.frames[0]!;
    const { container } = render(CompanionSprite, {
      props: { item: "still", id: "bloop", size: "large", tone: "active", animation: { fps: 8, frames: [picture, picture] } },
    });
    const svg = container.querySelector("svg")!;
    expect(svg.classList.contains("playing")).toBe(false);
    expect(svg.querySelectorAll("g")).toHaveLength(0);
    expect(played()).toEqual([]);
    render(CompanionSprite, { props: { item: "moving", id: "bit", size: "small", tone: "active" } });
    expect(played()).toHaveLength(1);
    expect(vi.getTimerCount()).toBe(0);
  });

  it("pauses its animations while nothing may move, and after takes the picture from its clock again", () => {
    vi.useFakeTimers({ toFake: ["performance"] });
    const played = watchAnimations();
    render(CompanionSprite, { props: { item: "pause", id: "bloop", size: "medium", tone: "neutral" } });
    const [intro, loop] = played().map((a) => a.animation);
    expect([intro!.playState, loop!.playState]).toEqual(["running", "running"]);
    // Tucked 1 s into the intro (3625 ms long), then hidden, and shown again 5 s later: the
    // strip is where a strip built now would be, past the intro and into the loop, not 1 s in.
    vi.advanceTimersByTime(1000);
    for (const [tucked, hidden] of [
      [true, false],
      [false, true],
    ] as const) {
      motion.tucked = tucked;
      motion.hidden = hidden;
      flushSync();
      expect([intro!.playState, loop!.playState], `tucked ${tucked}, hidden ${hidden}`).toEqual(["paused", "paused"]);
      vi.advanceTimersByTime(2500);
    }
    const paused = played().length;
    motion.hidden = false;
    flushSync();
    expect([intro!.playState, loop!.playState], "the held animations are dropped").toEqual(["idle", "idle"]);
    const resumed = played().slice(paused);
    expect(resumed.map((a) => [a.animation.id, a.timing.delay, a.animation.playState])).toEqual([
      ["companion-intro", -6000, "running"],
      ["companion-loop", 3625 - 6000, "running"],
    ]);
  });
});
