// The custom companions the user imported: the reply of `get_companions`, then the payload of
// every "companions-changed". Drawings look companions up here.
import { BUILTIN_COMPANIONS } from "../companions/builtins";
import type { CompanionDefinition } from "../companions/definition";
import { invoke, listen, type Unlisten } from "../ipc";

export interface CustomCompanion {
  id: string;
  name: string;
  definition: CompanionDefinition | null;
  error: string | null;
}

let list = $state<CustomCompanion[]>([]);
let started: Unlisten | null = null;

export function customCompanions(): readonly CustomCompanion[] {
  return list;
}

/** The definition to draw for an id: a built-in first, else a custom companion with one. */
export function lookupCompanion(id: string): CompanionDefinition | null {
  if (Object.hasOwn(BUILTIN_COMPANIONS, id)) return BUILTIN_COMPANIONS[id]!;
  return list.find((entry) => entry.id === id)?.definition ?? null;
}

function take(payload: unknown): void {
  list = Array.isArray(payload) ? (payload as CustomCompanion[]) : [];
}

/** Starts the store once per document. */
export function startCompanionStore(): void {
  if (started !== null) return;
  let changed = false;
  started = listen("companions-changed", (payload) => {
    changed = true;
    take(payload);
  });
  // An event that overtook the reply is newer than it. Until the library exists in the back
  // end, the command is refused and the list stays empty.
  invoke("get_companions").then(
    (reply) => {
      if (!changed) take(reply);
    },
    () => {},
  );
}
