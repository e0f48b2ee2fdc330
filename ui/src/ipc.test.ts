import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  appVersion,
  emitTo,
  errorText,
  invoke,
  listen,
  setTransport,
  windowLabel,
  type BridgeMessage,
  type Transport,
  type Unlisten,
} from "./ipc";

// A stand-in for the WebKit handler: records what is posted and answers with `reply`. Like
// WebKit, it structured-clones the message, so values that cannot cross the bridge fail here too.
// Like the shell, it replies to a command with the JSON text of the value.
function fakeBridge(reply: (message: BridgeMessage) => unknown = () => Promise.resolve("null")) {
  const sent: BridgeMessage[] = [];
  const transport: Transport = {
    postMessage(message) {
      const copy = structuredClone(message);
      sent.push(copy);
      return reply(copy);
    },
  };
  return { sent, transport };
}

// Rejections must be plain strings; this gives the rejection value itself.
async function rejection(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (reason) {
    return reason;
  }
  throw new Error("the promise resolved");
}

afterEach(() => {
  setTransport(null);
  delete window.webkit;
  delete window.__quorvel_boot;
  vi.restoreAllMocks();
});

describe("invoke", () => {
  it("posts the command with its arguments and resolves with the reply", async () => {
    const { sent, transport } = fakeBridge(() => Promise.resolve('{"sections":[],"note":null}'));
    setTransport(transport);

    await expect(invoke("get_content")).resolves.toEqual({ sections: [], note: null });
    await invoke("set_gap", { gap: 12 });

    expect(sent).toEqual([
      { kind: "invoke", command: "get_content", args: {} },
      { kind: "invoke", command: "set_gap", args: { gap: 12 } },
    ]);
  });

  it("sends reactive proxies and other non-plain values as plain JSON", async () => {
    const { sent, transport } = fakeBridge();
    setTransport(transport);
    const order = new Proxy(["clock", "media"], {});

    await invoke("set_module_order", { order, skipped: undefined });
    await invoke("set_screen", { screen: null });

    expect(sent[0]?.kind === "invoke" && sent[0].args).toEqual({ order: ["clock", "media"] });
    expect(sent[1]?.kind === "invoke" && sent[1].args).toEqual({ screen: null });
  });

  it.each([
    ["the back end's text", "The gap must be between 4 and 40.", "The gap must be between 4 and 40."],
    ["an exception wrapping it", new DOMException("unknown command foo", "UnknownError"), "unknown command foo"],
    // What the shell sends: the text as a JSON string, so a NUL in it does not end it.
    [
      "an exception wrapping the text as JSON",
      new DOMException('"The sheet sheet.png\\u0000.txt is missing \\"here\\""', "UnknownError"),
      'The sheet sheet.png\u0000.txt is missing "here"',
    ],
    ["the text as JSON", '"\\u00e9t\\u00e9"', "été"],
    ["a text in quotes that is no JSON", '"half', '"half'],
    ["JSON that is no text", new DOMException("[1]", "UnknownError"), "[1]"],
    ["an Error", new Error("boom"), "boom"],
    ["an empty text", "", "get_status failed"],
    ["nothing", undefined, "get_status failed"],
    ["a plain object", { code: 3 }, '{"code":3}'],
  ])("rejects with a string when the shell rejects with %s", async (_, reason, text) => {
    setTransport({ postMessage: () => Promise.reject(reason) });
    await expect(rejection(invoke("get_status"))).resolves.toBe(text);
  });

  it("rejects with a string when posting throws", async () => {
    setTransport({
      postMessage: () => {
        throw new TypeError("handler gone");
      },
    });
    await expect(rejection(invoke("get_status"))).resolves.toBe("handler gone");
  });

  it.each([
    ["a string", '"Pixel \\u0000 zip"', "Pixel \u0000 zip"],
    ["a string that reads as JSON", '"[1,2]"', "[1,2]"],
    ["a list", '[{"id":"custom:a","pictures":[["#."]]}]', [{ id: "custom:a", pictures: [["#."]] }]],
    ["null", "null", null],
  ])("reads the reply's JSON text: %s", async (_, text, value) => {
    setTransport(fakeBridge(() => Promise.resolve(text)).transport);
    await expect(invoke("get_companions")).resolves.toEqual(value);
  });

  it("reads a long reply from the parts its text went ahead in, once", async () => {
    window.__quorvel!.part(7, '[{"id":"custom:a","rows":["#');
    window.__quorvel!.part(7, '."]}]');
    setTransport(fakeBridge(() => Promise.resolve(7)).transport);
    await expect(invoke("get_companions")).resolves.toEqual([{ id: "custom:a", rows: ["#."] }]);
    expect(window.__quorvel!.take(7)).toBeNull();
  });

  it("rejects with a string naming the command when the reply is not JSON", async () => {
    setTransport(fakeBridge(() => Promise.resolve("Pixel")).transport);
    await expect(rejection(invoke("import_companion"))).resolves.toEqual(
      expect.stringContaining("import_companion"),
    );
  });

  it("rejects with a string when the arguments are not JSON", async () => {
    const { sent, transport } = fakeBridge();
    setTransport(transport);
    const args: Record<string, unknown> = {};
    args.self = args;

    const reason = await rejection(invoke("module_call", args));

    expect(typeof reason).toBe("string");
    expect(sent).toEqual([]);
  });

  it("rejects with a string when there is no shell to talk to", async () => {
    const reason = await rejection(invoke("get_content"));
    expect(reason).toEqual(expect.stringContaining("get_content"));
  });

  it("finds the WebKit handler when called, not when loaded", async () => {
    const { sent, transport } = fakeBridge(() => Promise.resolve("7"));
    window.webkit = { messageHandlers: { quorvel: transport } };

    await expect(invoke("get_status")).resolves.toBe(7);
    expect(sent).toHaveLength(1);
  });

  it("prefers an injected transport and goes back to WebKit without it", async () => {
    const webkit = fakeBridge(() => Promise.resolve('"webkit"'));
    const fake = fakeBridge(() => Promise.resolve('"fake"'));
    window.webkit = { messageHandlers: { quorvel: webkit.transport } };

    setTransport(fake.transport);
    await expect(invoke("get_status")).resolves.toBe("fake");
    setTransport(null);
    await expect(invoke("get_status")).resolves.toBe("webkit");
  });
});

describe("emitTo", () => {
  it("posts the event for the back end to route", async () => {
    const { sent, transport } = fakeBridge();
    setTransport(transport);
    const look = new Proxy({ color: "#1e3a8a", opacity: 80, grain: 4 }, {});

    await expect(emitTo("notch", "notch-look-preview", look)).resolves.toBeUndefined();
    await emitTo("notch", "notch-look-preview", undefined);

    expect(sent).toEqual([
      {
        kind: "emit",
        target: "notch",
        event: "notch-look-preview",
        payload: { color: "#1e3a8a", opacity: 80, grain: 4 },
      },
      { kind: "emit", target: "notch", event: "notch-look-preview", payload: null },
    ]);
  });

  it("rejects with a string", async () => {
    setTransport({ postMessage: () => Promise.reject(new Error("no window notch")) });
    await expect(rejection(emitTo("notch", "notch-look-preview", {}))).resolves.toBe("no window notch");
  });
});

describe("events from the back end", () => {
  const unlistens: Unlisten[] = [];
  const track = (unlisten: Unlisten) => {
    unlistens.push(unlisten);
    return unlisten;
  };
  const emit = (name: string, payload: unknown) => window.__quorvel?.emit(name, payload);

  beforeEach(() => {
    unlistens.length = 0;
  });
  afterEach(() => {
    for (const unlisten of unlistens) unlisten();
  });

  it("joins a long payload sent in parts and hands it to the listeners once", () => {
    const got: unknown[] = [];
    track(listen("companions-changed", (payload) => got.push(payload)));
    window.__quorvel!.part(3, '[{"name":"a ');
    window.__quorvel!.part(4, '"other"');
    window.__quorvel!.part(3, 'b"}]');
    window.__quorvel!.emitParts("companions-changed", 3);
    window.__quorvel!.emitParts("companions-changed", 3);
    expect(got).toEqual([[{ name: "a b" }]]);
    expect(window.__quorvel!.take(4)).toBe('"other"');
  });

  it("is received through window.__quorvel.emit by the listeners of that event only", () => {
    const content: unknown[] = [];
    const status: unknown[] = [];
    track(listen("content-changed", (payload) => content.push(payload)));
    track(listen("status-changed", (payload) => status.push(payload)));

    emit("content-changed", { sections: [] });
    emit("typing-lost", null);

    expect(content).toEqual([{ sections: [] }]);
    expect(status).toEqual([]);
  });

  it("stops after unlisten, and unlisten twice is harmless", () => {
    const seen: unknown[] = [];
    const unlisten = listen("reveal", (payload) => seen.push(payload));

    emit("reveal", 1);
    unlisten();
    unlisten();
    emit("reveal", 2);

    expect(seen).toEqual([1]);
  });

  it("counts each listen of the same handler separately", () => {
    const handler = vi.fn();
    const first = listen("notice", handler);
    track(listen("notice", handler));

    emit("notice", "a");
    first();
    emit("notice", "b");

    expect(handler.mock.calls).toEqual([["a"], ["a"], ["b"]]);
  });

  it("reaches every listener when one of them throws", () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const after = vi.fn();
    track(
      listen("spotlight", () => {
        throw new Error("broken");
      }),
    );
    track(listen("spotlight", after));

    expect(() => emit("spotlight", "media")).not.toThrow();
    expect(after).toHaveBeenCalledWith("media");
    expect(error).toHaveBeenCalledOnce();
  });

  it("delivers an event to the listeners present when it arrived", () => {
    const late = vi.fn();
    const second = vi.fn();
    track(
      listen("settings-changed", () => {
        unlistenSecond();
        track(listen("settings-changed", late));
      }),
    );
    const unlistenSecond = listen("settings-changed", second);

    emit("settings-changed", 1);
    expect(second).not.toHaveBeenCalled();
    expect(late).not.toHaveBeenCalled();

    emit("settings-changed", 2);
    expect(late).toHaveBeenCalledWith(2);
  });
});

describe("boot information", () => {
  it.each([
    ["missing", undefined, "notch", ""],
    ["the notch window", { label: "notch", version: "0.1.4" }, "notch", "0.1.4"],
    ["the settings window", { label: "settings", version: "0.1.4" }, "settings", "0.1.4"],
    ["an unknown label", { label: "about" }, "notch", ""],
    ["a version that is not text", { label: "settings", version: 14 }, "settings", ""],
  ])("%s", (_, boot, label, version) => {
    if (boot !== undefined) window.__quorvel_boot = boot as Window["__quorvel_boot"];
    expect(windowLabel()).toBe(label);
    expect(appVersion()).toBe(version);
  });
});

describe("errorText", () => {
  it.each([
    ["text", "x", "x"],
    ["an error", new RangeError("out of range"), "out of range"],
    ["an error without a message", new Error(""), "fallback"],
    ["null", null, "fallback"],
    ["a number", 42, "42"],
    ["an empty object", {}, "fallback"],
  ])("of %s", (_, reason, text) => {
    expect(errorText(reason, "fallback")).toBe(text);
  });
});
