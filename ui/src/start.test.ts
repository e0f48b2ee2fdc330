import { afterEach, describe, expect, it } from "vitest";
import { startDocument } from "./start";

let stop: (() => void) | null = null;

function start(label: "notch" | "settings"): HTMLElement {
  const target = document.createElement("div");
  target.id = "app";
  document.body.append(target);
  stop = startDocument(target, label);
  return target;
}

afterEach(() => {
  stop?.();
  stop = null;
  document.body.replaceChildren();
  delete window.__quorvel_boot;
});

// Right-clicks an element; true when the browser's own menu would open.
function rightClick(element: Element): boolean {
  return element.dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true }));
}

describe("startDocument", () => {
  it.each([
    ["notch", false],
    ["settings", true],
  ] as const)("in the %s window sets data-window and the browser menu opens: %s", (label, opens) => {
    const target = start(label);
    expect(document.documentElement.dataset.window).toBe(label);
    expect(rightClick(target)).toBe(opens);
    expect(rightClick(document.body)).toBe(opens);
  });

  it("keeps the browser menu shut in the notch even when a component stops the event", () => {
    const target = start("notch");
    const item = document.createElement("button");
    item.addEventListener("contextmenu", (event) => event.stopPropagation());
    target.append(item);

    expect(rightClick(item)).toBe(false);
  });

  it("mounts the notch shell, folded and without text, in the notch window", () => {
    const target = start("notch");
    expect(target.querySelector(".notch-shell .notch")).not.toBeNull();
    expect(target.textContent?.trim()).toBe("");
  });

  it("mounts the settings page with the product name and version", () => {
    window.__quorvel_boot = { label: "settings", version: "0.1.4" };
    const target = start("settings");
    expect(target.querySelector(".brand-name")?.textContent).toBe("Quorvel");
    expect(target.querySelector(".brand-version")?.textContent).toBe("v0.1.4");
  });

  it("shows no version before the shell has given one", () => {
    const target = start("settings");
    expect(target.querySelector(".brand-name")?.textContent).toBe("Quorvel");
    expect(target.querySelector(".brand-version")).toBeNull();
  });

  it("takes the label from the shell when none is given", () => {
    window.__quorvel_boot = { label: "settings", version: "0.1.4" };
    const target = document.createElement("div");
    document.body.append(target);
    stop = startDocument(target);
    expect(document.documentElement.dataset.window).toBe("settings");
    expect(rightClick(target)).toBe(true);
  });
});
