import { fireEvent, render } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { item, section } from "../lib/fixtures";
import type { ContentItem } from "../lib/types";
import CompanionPet from "./CompanionPet.svelte";
import { companionMoodInput } from "./mood.svelte";

const companion = (id: string, reactive: boolean) =>
  ({ id, size: "medium", color: null, dimmed: false, reactive }) as const;

const key = (container: HTMLElement) =>
  container.querySelector<HTMLElement>(".companion")?.dataset.key ?? null;

describe("an item's companion", () => {
  afterEach(() => {
    companionMoodInput([]);
    vi.useRealTimers();
  });

  it("replays the petted animation on every click, without the click reaching the row", async () => {
    vi.useFakeTimers({ now: new Date(2026, 5, 1, 12, 30), toFake: ["setTimeout", "clearTimeout", "Date"] });
    const row = vi.fn();
    const { container } = render(CompanionPet, {
      props: { item: item("companion:companion", { dot: true, companion: companion("bloop", true) }) },
    });
    document.body.addEventListener("click", row);
    expect(key(container)).toBe("idle:0");
    const pet = container.querySelector(".pet")!;
    await fireEvent.click(pet);
    expect(key(container)).toBe("petted:1");
    await fireEvent.click(pet);
    expect(key(container)).toBe("petted:2");
    expect(row).not.toHaveBeenCalled();
    document.body.removeEventListener("click", row);
    await vi.advanceTimersByTimeAsync(2500);
    expect(key(container)).toBe("idle:0");
  });

  it("alarms in the attention colour while something rings, even when petted", async () => {
    const { container } = render(CompanionPet, {
      props: { item: item("companion:companion", { dot: true, companion: companion("molf", true) }) },
    });
    companionMoodInput([section("timer", [item("timer:timer", { ringing: true })])]);
    await fireEvent.click(container.querySelector(".pet")!);
    await Promise.resolve();
    expect(key(container)).toBe("alarm:0");
    expect(container.querySelector<HTMLElement>(".companion")!.style.color).toBe("var(--tone-attention)");
  });

  it("follows the tone when not reactive, and draws nothing for an unknown id", () => {
    const row = (id: string): ContentItem =>
      item("claude-code:s", { dot: true, tone: "error", companion: companion(id, false) });
    const { container } = render(CompanionPet, { props: { item: row("miso") } });
    expect(key(container)).toBe("error:0");
    expect(container.querySelector(".pet")).toBeNull();
    const gone = render(CompanionPet, { props: { item: row("custom:gone.zip") } });
    expect(gone.container.querySelector(".companion")).toBeNull();
  });

  it("draws a pulsing tone dot without a companion", () => {
    const { container } = render(CompanionPet, { props: { item: item("m:i", { dot: true, tone: "active" }) } });
    expect(container.querySelector(".dot.pulse")).not.toBeNull();
  });
});
