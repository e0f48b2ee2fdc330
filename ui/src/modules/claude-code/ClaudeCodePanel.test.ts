import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { setLanguage } from "../../i18n/index.svelte";
import { CLAUDE_CODE_DEFAULTS, claudeCodeView, fieldNumber } from "./claudeCode";
import ClaudeCodePanel from "./ClaudeCodePanel.svelte";

afterEach(() => {
  cleanup();
  setLanguage("en");
});

const CONNECTED = {
  hooksInstalled: true,
  hooksPath: "/home/me/.claude/settings.json",
  serverPort: 47821,
  serverError: null,
  sessionTimeoutMinutes: 180,
  companionSize: "medium",
};

function open(data: unknown = CONNECTED) {
  const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(null));
  const view = render(ClaudeCodePanel, { data, call });
  return { call, view };
}

function portField(): HTMLInputElement {
  return screen.getByRole("spinbutton", { name: "Local server port" });
}
function timeoutField(): HTMLInputElement {
  return screen.getByRole("spinbutton", { name: "Forget an inactive session after" });
}
function applyOf(field: HTMLElement): HTMLButtonElement {
  return within(field.closest("form")!).getByRole("button", { name: "Apply" });
}

describe("claude-code view", () => {
  it.each([
    [null, CLAUDE_CODE_DEFAULTS],
    [{ ...CONNECTED, companionSize: "huge", serverPort: -1, hooksPath: 5 }, {
      ...CONNECTED,
      companionSize: "medium",
      serverPort: 47821,
      hooksPath: null,
    }],
    [CONNECTED, CONNECTED],
  ])("reads %j", (data, view) => {
    expect(claudeCodeView(data)).toEqual(view);
  });

  it.each([
    ["8080", 8080],
    ["", 0],
    ["  ", 0],
  ])("sends %j as %j", (text, number) => {
    expect(fieldNumber(text)).toBe(number);
  });
});

describe("claude-code panel", () => {
  it("shows the connection and disconnects", async () => {
    const { call } = open();
    expect(screen.getByText("Connected")).toBeTruthy();
    expect(screen.getByText("Hooks in /home/me/.claude/settings.json")).toBeTruthy();
    const button = screen.getByRole("button", { name: "Disconnect" });
    expect(button.classList.contains("primary")).toBe(false);
    await fireEvent.click(button);
    expect(call).toHaveBeenCalledWith("connect", { connected: false });
  });

  it("offers to connect as the main action while not connected, without a path", async () => {
    const { call, view } = open({ ...CONNECTED, hooksInstalled: false, hooksPath: null });
    expect(screen.getByText("Not connected")).toBeTruthy();
    expect(view.container.querySelector(".status-mark.lit")).toBeNull();
    expect(screen.queryByText(/Hooks in/)).toBeNull();
    const button = screen.getByRole("button", { name: "Connect" });
    expect(button.classList.contains("primary")).toBe(true);
    await fireEvent.click(button);
    expect(call).toHaveBeenCalledWith("connect", { connected: true });
  });

  it("shows a server error as text", () => {
    open({ ...CONNECTED, serverError: "Port 47821 in use <b>" });
    expect(screen.getByRole("alert").textContent).toBe(
      "Port 47821 in use <b>: change the port below.",
    );
  });

  it("applies the port only after an edit, an empty field as 0", async () => {
    const { call } = open();
    expect(portField().value).toBe("47821");
    expect(applyOf(portField()).disabled).toBe(true);
    await fireEvent.input(portField(), { target: { value: "47821" } });
    expect(applyOf(portField()).disabled).toBe(false);
    await fireEvent.submit(portField().closest("form")!);
    expect(call).toHaveBeenLastCalledWith("set_port", { port: 47821 });
    await fireEvent.input(portField(), { target: { value: "" } });
    await fireEvent.submit(portField().closest("form")!);
    expect(call).toHaveBeenLastCalledWith("set_port", { port: 0 });
    expect(portField().min).toBe("1024");
    expect(portField().max).toBe("65535");
  });

  // The engine's own check would stop these at the form, with its own bubble in its own
  // language; they go to the back end, whose refusal the window shows in the user's language.
  it.each([
    ["port", "80", "set_port", { port: 80 }],
    ["port", "70000", "set_port", { port: 70000 }],
    ["time-out", "4", "set_session_timeout", { minutes: 4 }],
    ["time-out", "1441", "set_session_timeout", { minutes: 1441 }],
  ])("sends the out-of-range %s %j on Apply", async (name, text, action, args) => {
    const { call } = open();
    const field = name === "port" ? portField : timeoutField;
    await fireEvent.input(field(), { target: { value: text } });
    await fireEvent.click(applyOf(field()));
    expect(call.mock.calls).toEqual([[action, args]]);
  });

  // Whether or not the module broadcasts its settings after a refusal, the field shows the
  // stored number again.
  it.each([
    ["port", "80", "47821"],
    ["time-out", "1441", "180"],
  ])("puts the stored %s back when the module refuses %j", async (name, typed, stored) => {
    const call = vi.fn((_action: string, _args?: unknown) => Promise.resolve(false));
    render(ClaudeCodePanel, { data: CONNECTED, call });
    const field = name === "port" ? portField : timeoutField;
    await fireEvent.input(field(), { target: { value: typed } });
    await fireEvent.click(applyOf(field()));
    await vi.waitFor(() => expect(field().value).toBe(stored));
    expect(applyOf(field()).disabled).toBe(true);
    expect(call).toHaveBeenCalledTimes(1);
  });

  it("resets the fields when data arrives", async () => {
    const { view } = open();
    await fireEvent.input(timeoutField(), { target: { value: "30" } });
    expect(applyOf(timeoutField()).disabled).toBe(false);
    await view.rerender({ data: { ...CONNECTED, sessionTimeoutMinutes: 60 } });
    expect(timeoutField().value).toBe("60");
    expect(applyOf(timeoutField()).disabled).toBe(true);
    expect(timeoutField().min).toBe("5");
    expect(timeoutField().max).toBe("1440");
  });

  it("sends the time-out", async () => {
    const { call } = open();
    await fireEvent.input(timeoutField(), { target: { value: "45" } });
    await fireEvent.submit(timeoutField().closest("form")!);
    expect(call).toHaveBeenCalledWith("set_session_timeout", { minutes: 45 });
  });

  it("picks the companion size", async () => {
    const { call } = open({ ...CONNECTED, companionSize: "large" });
    const group = screen.getByRole("radiogroup", { name: "Companion size" });
    const options = within(group).getAllByRole("radio");
    expect(options.map((o) => o.textContent)).toEqual(["Small", "Medium", "Large"]);
    expect(options.map((o) => o.getAttribute("aria-checked"))).toEqual(["false", "false", "true"]);
    await fireEvent.click(options[0]!);
    expect(call).toHaveBeenCalledWith("set_companion_size", { size: "small" });
  });

  it("follows the language", () => {
    setLanguage("de");
    open();
    expect(screen.getByRole("button", { name: "Trennen" })).toBeTruthy();
    expect(screen.getByText("Verbunden")).toBeTruthy();
  });
});
