import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../i18n/index.svelte";
import { MEDIA_DEFAULTS, mediaSettings } from "./media";
import MediaPanel from "./MediaPanel.svelte";

afterEach(() => {
  cleanup();
  setLanguage("en");
});

function open(data: unknown) {
  const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(null));
  render(MediaPanel, { data, call });
  return call;
}

const switches = () =>
  screen.getAllByRole("switch").map((s) => [s.getAttribute("aria-label"), s.getAttribute("aria-checked")]);

describe("mediaSettings", () => {
  it.each([
    [null, MEDIA_DEFAULTS],
    [{ scroll: false, other: 1 }, { ...MEDIA_DEFAULTS, scroll: false }],
    [{ hideText: "yes", progress: 0 }, MEDIA_DEFAULTS],
  ])("reads %j", (data, settings) => {
    expect(mediaSettings(data)).toEqual(settings);
  });
});

describe("the media panel", () => {
  it("shows five switches in order with their hints", () => {
    open({ ...MEDIA_DEFAULTS, replaceWindows: true });
    expect(switches()).toEqual([
      ["Scroll texts that are too long", "true"],
      ["Hide the text in the notch", "false"],
      ["Hide the text in the pin", "true"],
      ["Show the progress", "true"],
      ["Take over the media keys", "true"],
    ]);
    expect(screen.getByText(/A thin line along the closed notch's outline/)).toBeTruthy();
  });

  it("sends the whole record with only the switched key changed", async () => {
    const call = open({ ...MEDIA_DEFAULTS, progress: false });
    await fireEvent.click(screen.getByRole("switch", { name: "Hide the text in the notch" }));
    expect(call).toHaveBeenCalledWith("update", { ...MEDIA_DEFAULTS, progress: false, hideText: true });
  });
});
