// The one stepper value being typed in the notch. While it is typed, the back end lets the
// notch take the keyboard (`set_typing`).
import { invoke, listen, type Unlisten } from "../ipc";

interface Typing {
  item: string;
  text: string;
  onaction: (item: string, action: string) => void;
}

let typing = $state<Typing | null>(null);
// The same, outside reactivity: a teardown that asks may see the state as it was before the
// change that tore it down.
let plain: Typing | null = null;
let stopListening: Unlisten[] = [];

/** The item whose value is being typed, or null. */
export function typedItem(): string | null {
  return typing?.item ?? null;
}

export function typedText(): string {
  return typing?.text ?? "";
}

export function setTypedText(text: string): void {
  if (typing !== null) typing.text = text;
}

function quiet(promise: Promise<unknown>): void {
  promise.catch(() => {});
}

/** Starts typing `value` into `item`'s stepper; a value already being typed is sent first. */
export function startTyping(
  item: string,
  value: string,
  onaction: (item: string, action: string) => void,
): void {
  if (plain !== null) endTyping(true);
  typing = { item, text: value, onaction };
  plain = typing;
  quiet(invoke("set_typing", { typing: true }));
  const lost = listen("typing-lost", () => endTyping(true));
  // A press anywhere but on the input confirms the value, like leaving a field.
  const press = (event: PointerEvent) => {
    const target = event.target as Element | null;
    if (target?.closest?.(".stepper-input") == null) endTyping(true);
  };
  document.addEventListener("pointerdown", press, true);
  stopListening = [lost, () => document.removeEventListener("pointerdown", press, true)];
}

/** Ends typing; with `send`, the typed text goes to the item as "input:" and the text. */
export function endTyping(send: boolean): void {
  const ended = plain;
  if (ended === null) return;
  typing = null;
  plain = null;
  for (const stop of stopListening) stop();
  stopListening = [];
  quiet(invoke("set_typing", { typing: false }));
  if (send) ended.onaction(ended.item, `input:${ended.text}`);
}

/** Ends typing when the typed item is `item` (its input left the page). */
export function endTypingOf(item: string): void {
  if (plain?.item === item) endTyping(true);
}
