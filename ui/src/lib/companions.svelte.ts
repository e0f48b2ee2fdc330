// The custom companions the user imported: the reply of `get_companions`, then the payload of
// every "companions-changed". Drawings look companions up here.
import { BUILTIN_COMPANIONS } from "../companions/builtins";
import { readDefinition, type CompanionDefinition, type ListedDefinition } from "../companions/definition";
import { invoke, listen, type Unlisten } from "../ipc";

export interface CustomCompanion {
  id: string;
  name: string;
  definition: CompanionDefinition | null;
  error: string | null;
}

/** One entry as the list carries it. */
export interface ListedCompanion {
  id: string;
  name: string;
  definition: ListedDefinition | null;
  error: string | null;
}

// Replaced whole, never changed in place: a deep proxy would watch every frame of every
// animation, tens of thousands for some packs.
let list = $state.raw<CustomCompanion[]>([]);
let started: Unlisten | null = null;

export function customCompanions(): readonly CustomCompanion[] {
  return list;
}

/** The definition to draw for an id: a built-in first, else a custom companion with one. */
export function lookupCompanion(id: string): CompanionDefinition | null {
  if (Object.hasOwn(BUILTIN_COMPANIONS, id)) return BUILTIN_COMPANIONS[id]!;
  return list.find((entry) => entry.id === id)?.definition ?? null;
}

/** The list to keep from a reply or an event: pictures shared, as listed. */
export function readCompanionList(payload: unknown): CustomCompanion[] {
  if (!Array.isArray(payload)) return [];
  return (payload as ListedCompanion[]).map((entry) => ({
    id: entry.id,
    name: entry.name,
    definition: entry.definition === null ? null : readDefinition(entry.definition),
    error: entry.error,
  }));
}

function take(payload: unknown): void {
  list = readCompanionList(payload);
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
