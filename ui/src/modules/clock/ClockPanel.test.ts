import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../i18n/index.svelte";
import { CLOCK_DEFAULTS, clockSettings, showsDate, showsTime, type ClockSettings } from "./clock";
import ClockPanel from "./ClockPanel.svelte";

afterEach(() => {
  cleanup();
  setLanguage("en");
});

function open(data: unknown) {
  const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(null));
  render(ClockPanel, { data, call });
  return call;
}

function group(name: string): HTMLElement {
  return screen.getByRole("radiogroup", { name });
}

function selected(name: string): string | null {
  return within(group(name)).getByRole("radio", { checked: true }).textContent;
}

describe("clockSettings", () => {
  it.each([
    [null, CLOCK_DEFAULTS],
    [{ show: "date", seconds: true }, { ...CLOCK_DEFAULTS, show: "date", seconds: true }],
    [
      { show: "week", compact: 1, hour12: "yes", dateStyle: "iso" },
      CLOCK_DEFAULTS,
    ],
  ])("reads %j", (data, settings) => {
    expect(clockSettings(data)).toEqual(settings);
  });

  it.each<[ClockSettings["show"], ClockSettings["compact"], boolean, boolean]>([
    ["time_and_date", "time", true, true],
    ["date", "date", false, true],
    ["time", "time", true, false],
    ["date", "time", true, true],
  ])("show %s and compact %s: time rows %s, date row %s", (show, compact, time, date) => {
    const settings = { ...CLOCK_DEFAULTS, show, compact };
    expect(showsTime(settings)).toBe(time);
    expect(showsDate(settings)).toBe(date);
  });
});

describe("the clock panel", () => {
  it("shows the stored settings as selected", () => {
    open({ ...CLOCK_DEFAULTS, compact: "date", hour12: true, seconds: true, dateStyle: "numeric" });
    expect(selected("Open notch")).toBe("Time and date");
    expect(selected("Closed notch and pin")).toBe("Date");
    expect(selected("Time format")).toBe("12-hour (2:32 PM)");
    expect(screen.getByRole("switch", { name: "Show seconds" }).getAttribute("aria-checked")).toBe(
      "true",
    );
    expect(selected("Date format")).toBe("10/05/2026");
  });

  it.each([
    ["Open notch", "Time", { show: "time" }],
    ["Closed notch and pin", "Time and date", { compact: "time_and_date" }],
    ["Time format", "12-hour (2:32 PM)", { hour12: true }],
    ["Date format", "Mon, Oct 5", { dateStyle: "short" }],
  ])("%s: %s sends the stored record with that one change", async (row, button, change) => {
    const stored = { ...CLOCK_DEFAULTS, seconds: true };
    const call = open(stored);
    await fireEvent.click(within(group(row)).getByRole("radio", { name: button }));
    expect(call.mock.calls).toEqual([["update", { ...stored, ...change }]]);
  });

  it("switches the seconds", async () => {
    const call = open(CLOCK_DEFAULTS);
    await fireEvent.click(screen.getByRole("switch", { name: "Show seconds" }));
    expect(call.mock.calls).toEqual([["update", { ...CLOCK_DEFAULTS, seconds: true }]]);
  });

  it.each([
    [{ show: "date", compact: "date" }, ["Open notch", "Closed notch and pin", "Date format"]],
    [{ show: "time", compact: "time" }, ["Open notch", "Closed notch and pin", "Time format"]],
    [
      { show: "time", compact: "date" },
      ["Open notch", "Closed notch and pin", "Time format", "Date format"],
    ],
  ])("with %j shows only the rows that apply", (change, groups) => {
    open({ ...CLOCK_DEFAULTS, ...change });
    expect(screen.getAllByRole("radiogroup").map((g) => g.getAttribute("aria-label"))).toEqual(
      groups,
    );
    expect(screen.queryByRole("switch") !== null).toBe(groups.includes("Time format"));
  });

  it("labels the date formats with examples in the interface language", () => {
    setLanguage("de");
    open(CLOCK_DEFAULTS);
    expect(
      within(group("Datumsformat"))
        .getAllByRole("radio")
        .map((button) => button.textContent),
    ).toEqual(["Montag, 5. Oktober", "Mo, 5. Okt", "05.10.2026"]);
  });
});
