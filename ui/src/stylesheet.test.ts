// The one style sheet serves two documents, each with its own colour variables: a rule of the
// settings window that reads a variable only the notch defines draws nothing.
import { describe, expect, it } from "vitest";
import css from "./app.css?raw";

interface Rule {
  selectors: string[];
  body: string;
}

function rules(text: string): Rule[] {
  const plain = text.replace(/\/\*[\s\S]*?\*\//g, "");
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((match) => ({
    selectors: (match[1] ?? "").split(",").map((selector) => selector.trim()),
    body: match[2] ?? "",
  }));
}

// Variables defined for a window, and the variables its own rules read without a fallback.
function variables(window: string): { defined: Set<string>; read: Map<string, string> } {
  const own = `html[data-window="${window}"]`;
  const reaches = (selector: string) =>
    selector.startsWith(own) || selector.startsWith("html[data-window]") || selector === ":root";
  const all = rules(css);
  const defined = new Set<string>();
  for (const rule of all.filter((r) => r.selectors.some(reaches))) {
    for (const match of rule.body.matchAll(/(--[\w-]+)\s*:/g)) defined.add(match[1] ?? "");
  }
  const read = new Map<string, string>();
  for (const rule of all.filter((r) => r.selectors.every((s) => s.startsWith(own)))) {
    for (const match of rule.body.matchAll(/var\(\s*(--[\w-]+)\s*\)/g)) {
      read.set(match[1] ?? "", rule.selectors[0] ?? "");
    }
  }
  return { defined, read };
}

describe("the style sheet", () => {
  it("reads in the settings window only the colour variables the settings window defines", () => {
    const { defined, read } = variables("settings");
    expect(defined.has("--settings-success")).toBe(true);
    const undefinedHere = [...read].filter(([name]) => !defined.has(name));
    expect(undefinedHere).toEqual([]);
  });

  it("asks for the grain's noise picture only while the notch has grain", () => {
    // The picture is an SVG document of its own: loaded, it stays in memory.
    const masked = rules(css).filter((rule) => /mask-image/.test(rule.body));
    expect(masked.length).toBeGreaterThan(0);
    for (const rule of masked) {
      for (const selector of rule.selectors) expect(selector).toContain("[data-grain]");
    }
  });
});
