import { afterEach, describe, expect, it } from "vitest";
import { language, setLanguage, t } from "./index.svelte";

afterEach(() => setLanguage("en"));

describe("t", () => {
  it.each([
    ["en", "notch.no_module", {}, "No module enabled"],
    ["en", "notch.more", { count: 3 }, "3 more, in the open notch"],
    ["en", "no.such.key", {}, "no.such.key"],
  ])("in %s, %s", (code, key, args, text) => {
    setLanguage(code);
    expect(t(key, args)).toBe(text);
  });

  it("uses the chosen language and keeps unknown placeholders", () => {
    setLanguage("de");
    expect(t("notch.no_module")).not.toBe("No module enabled");
    expect(t("notch.more", {})).toContain("{count}");
  });

  it("reads English for a language it has no table of", () => {
    setLanguage("xx");
    expect(language()).toBe("xx");
    expect(document.documentElement.lang).toBe("xx");
    expect(t("notch.no_module")).toBe("No module enabled");
  });

  it("does not scan inserted text again", () => {
    expect(t("notch.more", { count: "{count}" })).toBe("{count} more, in the open notch");
  });
});
