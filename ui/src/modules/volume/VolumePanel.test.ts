import { cleanup, fireEvent, render, screen } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { volumeSettings, volumeUpdate } from "./volume";
import VolumePanel from "./VolumePanel.svelte";

afterEach(cleanup);

describe("volume settings", () => {
  it.each([
    [null, false],
    [{ replaceWindows: true }, true],
    [{ replaceWindows: "yes" }, false],
    [[true], false],
  ])("reads %j", (data, replaceWindows) => {
    expect(volumeSettings(data)).toEqual({ replaceWindows });
  });

  it("keeps whatever else the settings hold", () => {
    expect(volumeUpdate({ replaceWindows: false, other: 1 }, true)).toEqual({
      replaceWindows: true,
      other: 1,
    });
    expect(volumeUpdate(null, true)).toEqual({ replaceWindows: true });
  });
});

describe("the volume panel", () => {
  it.each([false, true])("switches the keys from %s", async (stored) => {
    const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(null));
    render(VolumePanel, { data: { replaceWindows: stored }, call });
    const toggle = screen.getByRole("switch", { name: "Take over the volume keys" });
    expect(toggle.getAttribute("aria-checked")).toBe(String(stored));
    expect(screen.getByText(/The volume keys go to Quorvel alone/)).toBeTruthy();
    await fireEvent.click(toggle);
    expect(call.mock.calls).toEqual([["update", { replaceWindows: !stored }]]);
  });

  it("does not wait for the call nor show its failure", async () => {
    const call = vi.fn(() => Promise.reject(new Error("refused")));
    render(VolumePanel, { data: { replaceWindows: false }, call });
    await fireEvent.click(screen.getByRole("switch"));
    expect(call).toHaveBeenCalledTimes(1);
    expect(screen.queryByText("refused")).toBeNull();
  });
});
