// The bridge between this document and the program's shell.
//
// The shell hands us three things:
// - `window.__quorvel_boot`, defined before any page script runs: which window we are in and
//   the program's version;
// - the script message handler `window.webkit.messageHandlers.quorvel`, whose `postMessage`
//   returns a promise of the reply (commands, and the one event the settings window sends to
//   the notch window); a command's reply is its JSON text, which we parse, as events arrive;
// - calls of `window.__quorvel.emit(name, payload)` for every event the back end pushes. A long
//   JSON text (the companion list) comes element by element instead, under a number: each
//   element's text in parts (`part`) and then its key (`element`), or only the key of an element
//   this page holds from the last such text (`same`); `done` ends it, `drop` abandons it. It is then either an event,
//   `emitParts(name, id)`, or the reply of a command, which gives the number.

export type WindowLabel = "notch" | "settings";

export interface BootInfo {
  label: WindowLabel;
  version: string;
}

/** A message to the shell, exactly as `postMessage` receives it. */
export type BridgeMessage =
  | { kind: "invoke"; command: string; args: Record<string, unknown> }
  | { kind: "emit"; target: WindowLabel; event: string; payload: unknown }
  | { kind: "page-changed" }
  | { kind: "bridge-ready" }
  | { kind: "parts-missed" };

/** Whatever carries messages to the shell: the WebKit handler, or a fake in tests. */
export interface Transport {
  postMessage(message: BridgeMessage): unknown;
}

export type Unlisten = () => void;

interface Receiver {
  emit(name: string, payload: unknown): void;
  part(id: number, text: string): void;
  element(id: number, key: string): void;
  same(id: number, key: string): void;
  done(id: number, whole: boolean): void;
  /** Forgets a text the shell stopped sending (its page was replaced while it was on its way). */
  drop(id: number): void;
  emitParts(name: string, id: number): void;
  /** The value sent under `id`, for whoever posted the command that replied with it. */
  take(id: number): unknown;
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

// Long JSON texts sent element by element, by their number, until they are done.
interface Building {
  chunks: string[];  // of the element being sent
  items: unknown[];
  byKey: Map<string, unknown>;
  broken: boolean;
}
const building = new Map<number, Building>();
// Done texts by their number, until taken.
const finished = new Map<number, unknown>();
// What a done text that could not be rebuilt leaves for its taker.
const LOST = Symbol("lost");
// The elements of the last text done, by key: the shell names those it does not send again.
let held = new Map<string, unknown>();

function builder(id: number): Building {
  let b = building.get(id);
  if (b === undefined) {
    b = { chunks: [], items: [], byKey: new Map(), broken: false };
    building.set(id, b);
  }
  return b;
}

function receivePart(id: number, text: string): void {
  builder(id).chunks.push(text);
}

// Members of an element whose text is at least this long stay text until first read: a page is
// sent the whole companion list, tens of megabytes at the format's limits, and draws a few.
export const LAZY_MEMBER = 64 * 1024;

// Where the members of the JSON object `text` lie: for each, its key's text and its value's
// start and end. Null when `text` is not an object written compactly (no white space between
// tokens), as the shell writes them.
function objectMembers(text: string): [string, number, number][] | null {
  if (text.charCodeAt(0) !== 0x7b || text.charCodeAt(text.length - 1) !== 0x7d) return null;
  const members: [string, number, number][] = [];
  let at = 1;
  while (at < text.length - 1) {
    if (text.charCodeAt(at) !== 0x22) return null;
    const keyEnd = stringEnd(text, at);
    if (keyEnd < 0 || text.charCodeAt(keyEnd) !== 0x3a) return null;
    const start = keyEnd + 1;
    const end = valueEnd(text, start);
    if (end < 0) return null;
    members.push([text.slice(at, keyEnd), start, end]);
    at = end + 1;
    if (end === text.length - 1) break;
    if (text.charCodeAt(end) !== 0x2c) return null;
  }
  return members;
}

// Just past the string that opens at `at`; -1 when it is not closed.
function stringEnd(text: string, at: number): number {
  for (let i = at + 1; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x5c) i++;
    else if (c === 0x22) return i + 1;
  }
  return -1;
}

// Where the value that starts at `at` ends: at the comma or closing brace after it; -1 if none.
function valueEnd(text: string, at: number): number {
  let depth = 0;
  for (let i = at; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      i = stringEnd(text, i) - 1;
      if (i < 0) return -1;
    } else if (c === 0x5b || c === 0x7b) {
      depth++;
    } else if (c === 0x5d || c === 0x7d) {
      if (depth === 0) return i;
      depth--;
    } else if (c === 0x2c && depth === 0) {
      return i;
    }
  }
  return -1;
}

/**
 * The value of one element's JSON text. An object's long members are read on first use: until
 * then the object holds their text, a string of one byte a character, where the values read
 * would take several times that (a picture row is a string of its own).
 */
export function readElement(text: string): unknown {
  const members = text.length >= LAZY_MEMBER ? objectMembers(text) : null;
  if (members === null) return JSON.parse(text);
  const value: Record<string, unknown> = {};
  for (const [keyText, start, end] of members) {
    const key = JSON.parse(keyText) as string;
    if (end - start < LAZY_MEMBER) {
      value[key] = JSON.parse(text.slice(start, end));
      continue;
    }
    let source: string | null = text.slice(start, end);
    Object.defineProperty(value, key, {
      enumerable: true,
      configurable: true,
      get() {
        let read: unknown = null;
        try {
          read = JSON.parse(source!);
        } catch (error) {
          console.error(`member "${key}" is not JSON:`, error);
        }
        source = null;
        Object.defineProperty(value, key, { value: read, enumerable: true, configurable: false, writable: false });
        return read;
      },
    });
  }
  return value;
}

function receiveElement(id: number, key: string): void {
  const b = builder(id);
  const text = b.chunks.join("");
  b.chunks = [];
  try {
    const value: unknown = readElement(text);
    b.items.push(value);
    b.byKey.set(key, value);
  } catch (error) {
    console.error(`element ${key} of text ${id} is not JSON:`, error);
    b.broken = true;
  }
}

function receiveSame(id: number, key: string): void {
  const b = builder(id);
  const known = b.byKey.has(key) ? b.byKey : held.has(key) ? held : null;
  if (known === null) {
    b.broken = true;
    return;
  }
  const value = known.get(key);
  b.items.push(value);
  b.byKey.set(key, value);
}

function receiveDone(id: number, whole: boolean): void {
  const b = building.get(id) ?? { chunks: [], items: [], byKey: new Map(), broken: true };
  building.delete(id);
  if (b.broken || (whole && b.items.length !== 1)) {
    // The shell thought this page held what it did not (the page was not listening yet): it
    // forgets what it thought, and sends whole texts from now on.
    console.error(`text ${id} could not be rebuilt`);
    held = new Map();
    finished.set(id, LOST);
    post(() => ({ kind: "parts-missed" }), "parts-missed").catch(() => {});
    return;
  }
  held = b.byKey;
  finished.set(id, whole ? b.items[0] : b.items);
}

// The value done under `id`, which is then forgotten: LOST when it could not be rebuilt, or when
// nothing was done under that number.
function takeDone(id: number): unknown {
  const value = finished.has(id) ? finished.get(id) : LOST;
  finished.delete(id);
  return value;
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
    if (typeof reply === "number") {
      const value = takeDone(reply);
      if (value === LOST) throw `${command}: the reply was lost on its way`;
      return value as T;
    }
    if (typeof reply !== "string") return reply as T;
    try {
      return JSON.parse(reply) as T;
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
  element: receiveElement,
  same: receiveSame,
  done: receiveDone,
  drop: (id: number) => {
    building.delete(id);
  },
  take: (id: number) => {
    const value = takeDone(id);
    return value === LOST ? null : value;
  },
  emitParts(name: string, id: number): void {
    const payload = takeDone(id);
    if (payload !== LOST) window.__quorvel?.emit(name, payload);
  },
};

// A new document holds nothing of the texts the shell sent before: it starts afresh with it.
post(() => ({ kind: "bridge-ready" }), "bridge-ready").catch(() => {});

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
