import { describe, expect, it } from "vitest";
import { item, section } from "../lib/fixtures";
import { foldedSummary, pinSummary } from "./folded";

describe("foldedSummary", () => {
  const media = (fields = {}) => [section("media", [item("media:t", { quiet: true, image: "data:x", ...fields })])];

  it.each([
    ["a quiet item stays quiet", media({ label: "Song" }), null, true],
    ["a spotlit quiet item with a text speaks", media({ label: "Song" }), "media", false],
    ["a spotlit quiet item without a text stays quiet", media({ label: "" }), "media", true],
  ])("%s", (_, sections, spotlight, quiet) => {
    expect(foldedSummary(sections, "top", spotlight)?.quiet).toBe(quiet);
  });

  it("prefers the compact texts and uses the item's icon", () => {
    const summary = foldedSummary(
      [section("volume", [item("volume:v", { label: "Speakers 40 %", title: "Volume", compact: { label: "40", title: "" }, icon: "volume_low" })])],
      "top",
      null,
    );
    expect(summary).toMatchObject({ text: "40", title: "", icon: "volume_low" });
  });

  it("limits marks to three on a side edge and four along the top", () => {
    const companion = { id: "molf", size: "small", color: null, dimmed: false, reactive: false } as const;
    const sections = [section("claude-code", [0, 1, 2, 3, 4].map((i) => item(`claude-code:${i}`, { dot: true, companion })))];
    expect(foldedSummary(sections, "top", null)?.marks.hidden).toBe(1);
    expect(foldedSummary(sections, "right", null)?.marks.hidden).toBe(2);
  });
});

describe("pinSummary", () => {
  it.each([
    ["quiet by its pin flag", { pinQuiet: true, quiet: false, label: "x" }, false, true],
    ["loud by its pin flag though quiet", { pinQuiet: false, quiet: true, label: "x" }, false, false],
    ["quiet like the notch without a pin flag", { quiet: true, label: "x" }, false, true],
    ["spotlit with a label", { quiet: true, label: "x" }, true, false],
  ])("%s", (_, fields, spotlit, quiet) => {
    expect(pinSummary(section("media", [item("media:t", fields)]), "top", spotlit)?.quiet).toBe(quiet);
  });
});
