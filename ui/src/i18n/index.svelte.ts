// Front-end lookup of the interface texts. The tables are the back end's own (one key set for
// both ends), imported at build time; the language follows the back end's choice.
import de from "../../../core/i18n/tables/de.json";
import en from "../../../core/i18n/tables/en.json";
import es from "../../../core/i18n/tables/es.json";
import fr from "../../../core/i18n/tables/fr.json";
import ja from "../../../core/i18n/tables/ja.json";

type Table = Readonly<Record<string, string>>;

const TABLES: Readonly<Record<string, Table>> = { de, en, es, fr, ja };

// Reactive, so that texts drawn with `t` follow a change of language.
let current = $state("en");

/** The language texts are drawn in. */
export function language(): string {
  return current;
}

/** Switches the texts to `code`; a language without a table reads English. */
export function setLanguage(code: string, doc: Document | null = globalThis.document ?? null): void {
  current = code;
  if (doc !== null) doc.documentElement.lang = code;
}

/** The text of `key` in the current language, else English, else the key; fills {name}s. */
export function t(key: string, args: Readonly<Record<string, string | number>> = {}): string {
  const table = Object.hasOwn(TABLES, current) ? TABLES[current] : undefined;
  const text = table?.[key] ?? TABLES.en?.[key] ?? key;
  return text.replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) =>
    Object.hasOwn(args, name) ? String(args[name]) : whole,
  );
}
