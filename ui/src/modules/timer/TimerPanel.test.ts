import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../i18n/index.svelte";
import { splitFavorites, stepLabel, TIMER_DEFAULTS, timerSettings, wholeNumberOf } from "./timer";
import TimerPanel from "./TimerPanel.svelte";

afterEach(() => {
  cleanup();
  setLanguage("en");
});

function open(data: unknown = TIMER_DEFAULTS) {
  const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(null));
  const view = render(TimerPanel, { data, call });
  return { call, view };
}

function minutesField(): HTMLInputElement {
  return screen.getByRole("spinbutton", { name: "Default duration" });
}
function favoritesField(): HTMLInputElement {
  return screen.getByRole("textbox", { name: "Favorite durations" });
}
function applyOf(field: HTMLElement): HTMLButtonElement {
  return within(field.closest("form")!).getByRole("button", { name: "Apply" });
}

describe("timer settings helpers", () => {
  it.each([
    [null, TIMER_DEFAULTS],
    [{ defaultMinutes: 0, favorites: [], stepSeconds: 30 }, { defaultMinutes: 0, favorites: [], stepSeconds: 30 }],
    [{ defaultMinutes: -1, favorites: [1.5], stepSeconds: "60" }, TIMER_DEFAULTS],
  ])("reads %j", (data, settings) => {
    expect(timerSettings(data)).toEqual(settings);
  });

  it.each([
    ["10", 10],
    [" 0 ", 0],
    ["600", 600],
    ["", null],
    ["  ", null],
    ["1.5", null],
    ["-1", null],
    ["+5", null],
    ["1e2", null],
    ["12a", null],
    ["99999999999999999999", null],
  ])("whole number of %j is %j", (text, value) => {
    expect(wholeNumberOf(text)).toBe(value);
  });

  it.each([
    ["5, 15, 25", [5, 15, 25]],
    ["10; 20  30,,40", [10, 20, 30, 40]],
    [" 7 ", [7]],
    ["", []],
  ])("splits %j", (text, favorites) => {
    expect(splitFavorites(text)).toEqual(favorites);
  });

  it.each([
    [30, "30 s"],
    [60, "1 min"],
    [120, "2 min"],
    [300, "5 min"],
  ])("labels the step %i as %s", (seconds, label) => {
    expect(stepLabel(seconds)).toBe(label);
  });
});

describe("the timer panel", () => {
  it("applies a new default duration with the rest of the stored settings", async () => {
    const stored = { defaultMinutes: 5, favorites: [3, 7], stepSeconds: 120 };
    const { call } = open(stored);
    expect(minutesField().value).toBe("5");
    expect(applyOf(minutesField()).disabled).toBe(true);
    await fireEvent.input(minutesField(), { target: { value: "12" } });
    expect(applyOf(minutesField()).disabled).toBe(false);
    await fireEvent.click(applyOf(minutesField()));
    expect(call.mock.calls).toEqual([["update", { ...stored, defaultMinutes: 12 }]]);
  });

  it("sends a duration beyond the longest on Apply, for the back end to refuse in its words", async () => {
    const { call } = open();
    await fireEvent.input(minutesField(), { target: { value: "700" } });
    await fireEvent.click(applyOf(minutesField()));
    expect(call.mock.calls).toEqual([["update", { ...TIMER_DEFAULTS, defaultMinutes: 700 }]]);
  });

  it.each(["", "5", "1.5", "-2", "1e1"])(
    "keeps Apply disabled while the duration field holds %j",
    async (text) => {
      const { call } = open();
      await fireEvent.input(minutesField(), { target: { value: text } });
      expect(applyOf(minutesField()).disabled).toBe(true);
      await fireEvent.submit(minutesField().closest("form")!);
      expect(call).not.toHaveBeenCalled();
    },
  );

  it.each([
    ["duration", "700", "5"],
    ["favourites", "1 2 3 4 5 6", "5, 15, 25"],
  ])("puts the stored %s back when the module refuses %j", async (name, typed, stored) => {
    const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(false));
    render(TimerPanel, { data: TIMER_DEFAULTS, call });
    const field = name === "duration" ? minutesField : favoritesField;
    await fireEvent.input(field(), { target: { value: typed } });
    await fireEvent.click(applyOf(field()));
    await vi.waitFor(() => expect(field().value).toBe(stored));
    expect(applyOf(field()).disabled).toBe(true);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("applies the favourites as numbers, split at spaces, commas and semicolons", async () => {
    const { call } = open();
    expect(favoritesField().value).toBe("5, 15, 25");
    expect(applyOf(favoritesField()).disabled).toBe(true);
    await fireEvent.input(favoritesField(), { target: { value: "10; 20  30,,40" } });
    await fireEvent.submit(favoritesField().closest("form")!);
    expect(call.mock.calls).toEqual([["update", { ...TIMER_DEFAULTS, favorites: [10, 20, 30, 40] }]]);
  });

  it("sends a chosen step at once", async () => {
    const { call } = open();
    const select = screen.getByRole("combobox", { name: "− and + step" });
    expect([...select.querySelectorAll("option")].map((o) => o.textContent)).toEqual([
      "30 s",
      "1 min",
      "2 min",
      "5 min",
    ]);
    await fireEvent.change(select, { target: { value: "300" } });
    expect(call.mock.calls).toEqual([["update", { ...TIMER_DEFAULTS, stepSeconds: 300 }]]);
  });

  it("fills the fields again when the stored settings change, not on every view", async () => {
    const { view } = open();
    await fireEvent.input(minutesField(), { target: { value: "42" } });
    await fireEvent.input(favoritesField(), { target: { value: "1 2" } });
    // The same settings in a fresh view (another setting changed elsewhere): typing stays.
    await view.rerender({ data: { ...TIMER_DEFAULTS } });
    await tick();
    expect(minutesField().value).toBe("42");
    expect(favoritesField().value).toBe("1 2");
    await view.rerender({ data: { defaultMinutes: 8, favorites: [9], stepSeconds: 60 } });
    await tick();
    expect(minutesField().value).toBe("8");
    expect(favoritesField().value).toBe("9");
    expect(applyOf(minutesField()).disabled).toBe(true);
  });
});
