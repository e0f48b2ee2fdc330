import { cleanup, fireEvent, render } from "@testing-library/svelte";
import { tick } from "svelte";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setTransport, type BridgeMessage } from "../ipc";
import { item, section, snapshot } from "../lib/fixtures";
import { DEFAULT_STATUS } from "../lib/types";
import { moduleUis } from "../modules/registry";
import NotchShell from "./NotchShell.svelte";

let sent: BridgeMessage[];

beforeEach(() => {
  sent = [];
  setTransport({
    postMessage(message) {
      sent.push(message);
      return Promise.reject("not available yet");
    },
  });
});

afterEach(() => {
  cleanup();
  setTransport(null);
});

const invoked = (command: string) =>
  sent.flatMap((m) => (m.kind === "invoke" && m.command === command ? [m.args] : []));

async function draw() {
  const result = render(NotchShell, { moduleUis });
  window.__quorvel?.emit("status-changed", { ...DEFAULT_STATUS, anchor: 500 });
  window.__quorvel?.emit(
    "content-changed",
    snapshot([
      section("clock", [item("clock:now", { label: "10:42" })]),
      section("claude-code", [], { note: "Not connected" }),
    ]),
  );
  await tick();
  return result;
}

describe("NotchShell", () => {
  it("shows the featured item folded and acknowledges its module on a click", async () => {
    const { container } = await draw();
    const notch = container.querySelector(".notch-slot > .notch")!;
    expect(notch.textContent?.trim()).toBe("10:42");
    await fireEvent.click(notch);
    expect(invoked("acknowledge")).toEqual([{ module: "clock", item: null }]);
    await fireEvent.contextMenu(notch);
    expect(invoked("module_menu")).toEqual([{ module: "clock", item: "clock:now" }]);
  });

  it("opens on hover and acknowledges the row or section clicked", async () => {
    const { container } = await draw();
    await fireEvent.mouseEnter(container.querySelector(".stack")!);
    const note = container.querySelector('[data-module="claude-code"] .note')!;
    expect(note.textContent).toBe("Not connected");
    await fireEvent.click(note);
    await fireEvent.click(container.querySelector('[data-item="clock:now"]')!);
    expect(invoked("acknowledge")).toEqual([
      { module: "claude-code", item: null },
      { module: "clock", item: "clock:now" },
    ]);
  });
});
