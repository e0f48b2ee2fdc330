import { describe, expect, it } from "vitest";
import { applyAppearance, applyNotchLook, isLightColor } from "./theme";

describe("isLightColor", () => {
  it.each([
    ["#000000", false],
    ["#ffffff", true],
    ["#f5e26b", true],
    ["#1a66e0", false],
    ["#808080", true],
  ])("%s is light: %s", (color, light) => expect(isLightColor(color)).toBe(light));
});

describe("applyNotchLook", () => {
  const root = document.documentElement;

  it("takes the notch's shade from its colour, and from the theme without one", () => {
    applyAppearance("dark");
    applyNotchLook("#f2f2f4", 80, 20);
    expect(root.dataset.notch).toBe("light");
    expect(root.style.getPropertyValue("--notch-bg")).toBe("#f2f2f4");
    expect(root.style.getPropertyValue("--notch-opacity")).toBe("80%");
    expect(root.style.getPropertyValue("--notch-grain")).toBe("0.1");

    applyNotchLook(null, 100, 255);
    expect(root.dataset.notch).toBe("dark");
    expect(root.style.getPropertyValue("--notch-bg")).toBe("");
    expect(root.style.getPropertyValue("--notch-grain")).toBe("0.1");

    applyAppearance("light");
    expect(root.dataset.theme).toBe("light");
    expect(root.dataset.notch).toBe("light");
  });
});
