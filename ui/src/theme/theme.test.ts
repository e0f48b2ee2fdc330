import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { applyAppearance, applyNotchLook, isLightColor, resetTheme } from "./theme";

// A stand-in for the desktop's colour scheme that tests can switch.
class FakeScheme {
  matches = false;
  private readonly handlers = new Set<() => void>();
  addEventListener(_type: string, handler: () => void): void {
    this.handlers.add(handler);
  }
  removeEventListener(_type: string, handler: () => void): void {
    this.handlers.delete(handler);
  }
  set(dark: boolean): void {
    this.matches = dark;
    for (const handler of this.handlers) handler();
  }
}

let scheme: FakeScheme;
const root = document.documentElement;

beforeEach(() => {
  resetTheme();
  scheme = new FakeScheme();
  vi.stubGlobal("matchMedia", vi.fn(() => scheme));
});

afterEach(() => {
  resetTheme();
  vi.unstubAllGlobals();
  delete root.dataset.theme;
  delete root.dataset.notch;
  root.removeAttribute("style");
});

describe("isLightColor", () => {
  it.each([
    ["#ffffff", true],
    ["#facc15", true],
    ["#1e3a8a", false],
    ["#000000", false],
    ["#9f1239", false],
    ["#c2410c", false],
    ["#808080", true],
    ["#FFFFFF", true],
    ["white", false],
    ["#fff", false],
  ])("%s is light: %s", (color, light) => {
    expect(isLightColor(color)).toBe(light);
  });
});

describe("applyAppearance", () => {
  it.each([
    ["system", false, "light"],
    ["system", true, "dark"],
    ["light", true, "light"],
    ["dark", false, "dark"],
  ] as const)("%s with a dark desktop %s gives %s", (appearance, dark, theme) => {
    scheme.matches = dark;
    applyAppearance(appearance);
    expect(root.dataset.theme).toBe(theme);
  });

  it("follows the desktop switching schemes while the appearance is system", () => {
    applyAppearance("system");
    expect(root.dataset.theme).toBe("light");
    scheme.set(true);
    expect(root.dataset.theme).toBe("dark");
    expect(root.dataset.notch).toBe("dark");
    scheme.set(false);
    expect(root.dataset.theme).toBe("light");
  });

  it("ignores the desktop's scheme once an appearance is chosen", () => {
    applyAppearance("light");
    scheme.set(true);
    expect(root.dataset.theme).toBe("light");
  });
});

describe("applyNotchLook", () => {
  it.each([
    ["#ffffff", "dark", "light"],
    ["#1e3a8a", "light", "dark"],
    [null, "light", "light"],
    [null, "dark", "dark"],
  ] as const)("colour %s in the %s theme gives data-notch %s", (color, theme, notch) => {
    applyAppearance(theme);
    applyNotchLook(color, 100, 0);
    expect(root.dataset.notch).toBe(notch);
    expect(root.style.getPropertyValue("--notch-bg")).toBe(color ?? "");
  });

  it("drops the colour variable when the colour goes back to the default", () => {
    applyNotchLook("#166534", 100, 0);
    applyNotchLook(null, 100, 0);
    expect(root.style.getPropertyValue("--notch-bg")).toBe("");
  });

  it.each([
    [0, "0", false],
    [10, "0.05", true],
    [20, "0.1", true],
    [35, "0.1", true],
    [-5, "0", false],
  ])("grain %s gives --notch-grain %s", (grain, value, drawn) => {
    applyNotchLook(null, 80, 12);
    applyNotchLook(null, 80, grain);
    expect(Number(root.style.getPropertyValue("--notch-grain"))).toBeCloseTo(Number(value));
    expect(root.style.getPropertyValue("--notch-opacity")).toBe("80%");
    // Without grain the noise picture is not asked for at all.
    expect("grain" in root.dataset).toBe(drawn);
  });

  it("keeps the appearance when the look changes, and the look when the appearance changes", () => {
    applyAppearance("dark");
    applyNotchLook("#ffffff", 50, 5);
    applyAppearance("light");
    expect(root.dataset.theme).toBe("light");
    expect(root.dataset.notch).toBe("light");
    expect(root.style.getPropertyValue("--notch-opacity")).toBe("50%");
  });
});
