import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  appVersion,
  emitTo,
  errorText,
  invoke,
  LAZY_MEMBER,
  listen,
  readElement,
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

  it("reads a long reply from the elements its text went ahead in, once; a lost one rejects", async () => {
    const q = window.__quorvel!;
    q.part(7, '{"id":"custom:a","rows":["#');
    q.part(7, '."]}');
    q.element(7, "k-a");
    q.done(7, false);
    setTransport(fakeBridge(() => Promise.resolve(7)).transport);
    await expect(invoke("get_companions")).resolves.toEqual([{ id: "custom:a", rows: ["#."] }]);
    expect(q.take(7)).toBeNull();
    // Nothing was done under 8.
    setTransport(fakeBridge(() => Promise.resolve(8)).transport);
    await expect(rejection(invoke("get_companions"))).resolves.toEqual(
      expect.stringContaining("get_companions"),
    );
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

  it("rebuilds a long payload from its elements, keeping those the page already held", () => {
    const q = window.__quorvel!;
    const got: unknown[][] = [];
    track(listen("companions-changed", (payload) => got.push(payload as unknown[])));
    const { sent, transport } = fakeBridge();
    setTransport(transport);
    q.part(3, '{"id":"a","rows":["#');
    q.part(3, '."]}');
    q.element(3, "k-a");
    q.part(3, '{"id":"b"}');
    q.element(3, "k-b");
    q.done(3, false);
    q.emitParts("companions-changed", 3);
    q.emitParts("companions-changed", 3);
    // The next list: b held, c new, a gone.
    q.same(4, "k-b");
    q.part(4, '{"id":"c"}');
    q.element(4, "k-c");
    q.done(4, false);
    q.emitParts("companions-changed", 4);
    expect(got).toEqual([[{ id: "a", rows: ["#."] }, { id: "b" }], [{ id: "b" }, { id: "c" }]]);
    expect(got[1]![0]).toBe(got[0]![1]);
    // A text that is no array goes as one element.
    q.part(5, '"whole"');
    q.element(5, "k-w");
    q.done(5, true);
    expect(q.take(5)).toBe("whole");
    expect(sent).toEqual([]);
  });

  it("reads an element's long members when first used, and the rest at once", () => {
    const long = "#".repeat(LAZY_MEMBER);
    const definition = { pictures: [[long, '.\\"{[,']] };
    const parse = vi.spyOn(JSON, "parse");
    const entry = readElement(JSON.stringify({ definition, error: null, id: "custom:a", name: "A, \"b\"" })) as Record<string, unknown>;
    expect(entry.id).toBe("custom:a");
    expect(entry.name).toBe('A, "b"');
    expect(entry.error).toBeNull();
    const calls = parse.mock.calls.length;
    expect(Object.keys(entry)).toEqual(["definition", "error", "id", "name"]);
    expect(parse.mock.calls.length).toBe(calls);
    expect(entry.definition).toEqual(definition);
    expect(entry.definition).toBe(entry.definition);
    // Short elements, and texts that are not compact objects, are read whole.
    expect(readElement('{"a":1}')).toEqual({ a: 1 });
    expect(readElement(`[${JSON.stringify(long)}]`)).toEqual([long]);
    expect(readElement(`{ "a": ${JSON.stringify(long)} }`)).toEqual({ a: long });
  });

  it("drops a text naming an element the page does not hold, and tells the shell", () => {
    const q = window.__quorvel!;
    const got: unknown[] = [];
    track(listen("companions-changed", (payload) => got.push(payload)));
    const { sent, transport } = fakeBridge();
    setTransport(transport);
    vi.spyOn(console, "error").mockImplementation(() => {});
    q.part(10, '{"id":"a"}');
    q.element(10, "k-a");
    q.done(10, false);
    q.same(11, "k-unknown");
    q.done(11, false);
    q.emitParts("companions-changed", 11);
    expect(got).toEqual([]);
    expect(sent).toEqual([{ kind: "parts-missed" }]);
    // What the page held is forgotten with it, as the shell forgets it.
    q.same(12, "k-a");
    q.done(12, false);
    expect(q.take(12)).toBeNull();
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
