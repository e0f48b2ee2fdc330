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

// Whether two JSON values are alike, throughout.
function alike(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== "object" || typeof b !== "object" || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!alike(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  for (const key of keys) if (!Object.hasOwn(y, key) || !alike(x[key], y[key])) return false;
  return true;
}

// Each kept entry with the listed form it was read from.
const listedOf = new WeakMap<CustomCompanion, ListedCompanion>();

/**
 * The list to keep from a reply or an event: pictures shared, as listed. An entry listed as it
 * was in `previous` is that entry itself, so the new list's copy is dropped at once and what was
 * drawn from it stays (a new pack in a large library would otherwise trace every other again).
 */
export function readCompanionList(
  payload: unknown,
  previous: readonly CustomCompanion[] = [],
): CustomCompanion[] {
  if (!Array.isArray(payload)) return [];
  const before = new Map(previous.map((entry) => [entry.id, entry]));
  return (payload as ListedCompanion[]).map((entry) => {
    const earlier = before.get(entry.id);
    if (earlier !== undefined && alike(listedOf.get(earlier), entry)) return earlier;
    // The definition is read when first drawn: the listed one may still be text (see readElement).
    let definition: CompanionDefinition | null | undefined;
    const read = { id: entry.id, name: entry.name, error: entry.error } as CustomCompanion;
    Object.defineProperty(read, "definition", {
      enumerable: true,
      get: () => {
        if (definition === undefined) {
          definition = entry.definition === null ? null : readDefinition(entry.definition);
        }
        return definition;
      },
    });
    listedOf.set(read, entry);
    return read;
  });
}

function take(payload: unknown): void {
  list = readCompanionList(payload, list);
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
