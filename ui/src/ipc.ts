// The bridge between this document and the program's shell.
//
// The shell hands us three things:
// - `window.__quorvel_boot`, defined before any page script runs: which window we are in and
//   the program's version;
// - the script message handler `window.webkit.messageHandlers.quorvel`, whose `postMessage`
//   returns a promise of the reply (commands, and the one event the settings window sends to
//   the notch window); a command's reply is its JSON text, which we parse, as events arrive;
// - calls of `window.__quorvel.emit(name, payload)` for every event the back end pushes. A long
//   JSON text (the companion list) comes in parts instead, `part(id, text)` each, and is then
//   either an event, `emitParts(name, id)`, or the reply of a command, which gives the number.

export type WindowLabel = "notch" | "settings";

export interface BootInfo {
  label: WindowLabel;
  version: string;
}

/** A message to the shell, exactly as `postMessage` receives it. */
export type BridgeMessage =
  | { kind: "invoke"; command: string; args: Record<string, unknown> }
  | { kind: "emit"; target: WindowLabel; event: string; payload: unknown }
  | { kind: "page-changed" };

/** Whatever carries messages to the shell: the WebKit handler, or a fake in tests. */
export interface Transport {
  postMessage(message: BridgeMessage): unknown;
}

export type Unlisten = () => void;

interface Receiver {
  emit(name: string, payload: unknown): void;
  part(id: number, text: string): void;
  emitParts(name: string, id: number): void;
  /** The text sent in parts under `id`, for whoever posted the command that replied with it. */
  take(id: number): string | null;
}

declare global {
  interface Window {
    __quorvel_boot?: Partial<BootInfo>;
    __quorvel?: Receiver;
    webkit?: { messageHandlers?: { quorvel?: Transport } };
  }
}

let injected: Transport | null = null;

/** Replaces the WebKit handler (tests); `null` goes back to it. */
export function setTransport(transport: Transport | null): void {
  injected = transport;
}

// Looked up on every call rather than once: the handler may be stubbed after this module loads.
function transport(): Transport | null {
  return injected ?? window.webkit?.messageHandlers?.quorvel ?? null;
}

/**
 * Turns whatever a rejection carries into the plain text a caller can show as it is. The
 * shell rejects with the back end's (already translated) error text; WebKit may wrap it in an
 * exception object, and a failure on our side gives an Error.
 */
export function errorText(reason: unknown, fallback = "unknown error"): string {
  if (typeof reason === "string") return reason === "" ? fallback : reason;
  if (reason !== null && typeof reason === "object") {
    const message = (reason as { message?: unknown }).message;
    if (typeof message === "string" && message !== "") return message;
    try {
      const json = JSON.stringify(reason);
      if (json !== undefined && json !== "{}") return json;
    } catch {
      // not serialisable: nothing to show of it
    }
    return fallback;
  }
  if (reason === null || reason === undefined) return fallback;
  return String(reason);
}

/**
 * The shell sends its error texts as JSON strings: the engine carries them as C strings, which
 * would end a text at its first NUL. This gives back the text itself; a rejection that is no
 * such string (the engine's own, or one of ours) is left as it is.
 */
export function shellError(reason: unknown): unknown {
  const message =
    reason !== null && typeof reason === "object" ? (reason as { message?: unknown }).message : reason;
  if (typeof message !== "string" || !message.startsWith('"')) return reason;
  try {
    const text: unknown = JSON.parse(message);
    return typeof text === "string" ? text : reason;
  } catch {
    return reason;
  }
}

// Commands and events carry JSON, so that is what we post. This also turns reactive proxies
// (Svelte state) into plain data: WebKit cannot copy a proxy, and postMessage then never
// settles its promise, leaving the caller waiting for good.
function toJson<T>(value: T): T {
  const text = JSON.stringify(value);
  return (text === undefined ? null : JSON.parse(text)) as T;
}

function post(message: () => BridgeMessage, what: string): Promise<unknown> {
  return new Promise<unknown>((resolve, reject) => {
    const target = transport();
    if (target === null) {
      reject(`${what}: no connection to the Quorvel shell`);
      return;
    }
    try {
      Promise.resolve(target.postMessage(message())).then(resolve, (reason: unknown) =>
        reject(errorText(shellError(reason), `${what} failed`)),
      );
    } catch (reason) {
      reject(errorText(reason, `${what} failed`));
    }
  });
}

// Parts of long JSON texts by their number, until the text is complete and taken.
const parts = new Map<number, string[]>();

function receivePart(id: number, text: string): void {
  const list = parts.get(id);
  if (list === undefined) parts.set(id, [text]);
  else list.push(text);
}

// The whole text sent in parts under `id`, which are then forgotten.
function takeParts(id: number): string | null {
  const list = parts.get(id);
  parts.delete(id);
  return list === undefined ? null : list.join("");
}

/**
 * Runs a back-end command. Resolves with its reply; rejects with the error text as a string
 * (never an Error), ready to be shown unchanged. The shell replies with the JSON text of the
 * value, or, for a long one, with the number of the parts it sent that text in just before: the
 * engine would otherwise build the value in the shell's process first, on its main loop, which
 * for a large reply (the companion list) holds the loop and much memory.
 */
export function invoke<T = unknown>(command: string, args: object = {}): Promise<T> {
  return post(
    () => ({ kind: "invoke", command, args: toJson(args) as Record<string, unknown> }),
    command,
  ).then((reply) => {
    const text = typeof reply === "number" ? takeParts(reply) : reply;
    if (typeof text !== "string") return text as T;
    try {
      return JSON.parse(text) as T;
    } catch {
      throw `${command}: the reply is not JSON`;
    }
  });
}

/** Sends an event to another window; the back end routes it. Rejects with text like `invoke`. */
export function emitTo(target: WindowLabel, event: string, payload: unknown): Promise<void> {
  return post(
    () => ({ kind: "emit", target, event, payload: toJson(payload) ?? null }),
    event,
  ).then(() => undefined);
}

/**
 * Tells the shell that the page now shows something else under a pointer that has not moved.
 * The web view looks at what is under the pointer only when it moves; told this, it looks again,
 * and a tooltip of what has gone goes too.
 */
export function pageChanged(): void {
  post(() => ({ kind: "page-changed" }), "page-changed").catch(() => {});
}

type Handler = (payload: unknown) => void;

const listeners = new Map<string, Set<{ handler: Handler }>>();

/** Calls `handler` with the payload of every `event` until the returned function is called. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  // One entry per call, so that listening twice with the same function needs two unlistens.
  const entry = { handler: handler as Handler };
  let set = listeners.get(event);
  if (set === undefined) {
    set = new Set();
    listeners.set(event, set);
  }
  set.add(entry);
  return () => {
    const current = listeners.get(event);
    if (current === undefined) return;
    current.delete(entry);
    if (current.size === 0) listeners.delete(event);
  };
}

function dispatch(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (set === undefined) return;
  // A copy: handlers may listen or unlisten while the event is being delivered.
  for (const entry of [...set]) {
    if (!set.has(entry)) continue;
    try {
      entry.handler(payload);
    } catch (error) {
      // One faulty listener must not keep the event from the others, nor fail the shell's call.
      console.error(`listener of "${name}" failed:`, error);
    }
  }
}

window.__quorvel = {
  emit: dispatch,
  part: receivePart,
  take: takeParts,
  emitParts(name: string, id: number): void {
    const text = takeParts(id);
    if (text === null) return;
    let payload: unknown;
    try {
      payload = JSON.parse(text);
    } catch (error) {
      console.error(`event "${name}" is not JSON:`, error);
      return;
    }
    window.__quorvel?.emit(name, payload);
  },
};

function boot(): Partial<BootInfo> {
  return window.__quorvel_boot ?? {};
}

/** The program's version, as the shell reports it ("" when unknown). */
export function appVersion(): string {
  const version = boot().version;
  return typeof version === "string" ? version : "";
}

/** The window this document runs in. Anything but "settings" is the notch window. */
export function windowLabel(): WindowLabel {
  return boot().label === "settings" ? "settings" : "notch";
}
