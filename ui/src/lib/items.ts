// What the notch derives from the items of a content snapshot: which section the folded
// notch shows, which items carry marks, which changes are alerts.
import type { ContentItem, ContentSection, ContentSnapshot, NotchSpeed, Tone } from "./types";

const SPEEDS: Record<NotchSpeed, number> = { slow: 400, normal: 250, fast: 150 };

/** The duration of the notch's transitions, in ms. */
export function speedMs(speed: NotchSpeed): number {
  return SPEEDS[speed] ?? SPEEDS.normal;
}

/** Tones from the most to the least urgent. */
export const TONE_PRIORITY: readonly Tone[] = [
  "attention",
  "error",
  "question",
  "success",
  "active",
  "neutral",
];

/** Rank of a tone: lower is more urgent; an unknown tone counts as neutral. */
export function toneRank(tone: Tone): number {
  const rank = TONE_PRIORITY.indexOf(tone);
  return rank < 0 ? TONE_PRIORITY.length - 1 : rank;
}

/** The item with the most urgent tone; the earliest one on ties. */
export function representativeItem(items: readonly ContentItem[]): ContentItem | undefined {
  let best: ContentItem | undefined;
  for (const item of items) {
    if (best === undefined || toneRank(item.tone) < toneRank(best.tone)) best = item;
  }
  return best;
}

export interface Marks {
  shown: ContentItem[];
  hidden: number;
}

/**
 * The items that carry a mark, at most `limit` of them when companions take the room: the
 * most urgent ones, kept in list order. Plain dots are small enough to show them all.
 */
export function marks(items: readonly ContentItem[], limit: number): Marks {
  const dotted = items.filter((item) => item.dot);
  if (dotted.length <= limit || !dotted.some((item) => item.companion !== null)) {
    return { shown: dotted, hidden: 0 };
  }
  const ranked = dotted
    .map((item, index) => ({ item, index }))
    .sort((a, b) => toneRank(a.item.tone) - toneRank(b.item.tone) || a.index - b.index)
    .slice(0, Math.max(0, limit))
    .sort((a, b) => a.index - b.index);
  return { shown: ranked.map((entry) => entry.item), hidden: dotted.length - ranked.length };
}

export type AlertKind = "attention" | "done" | "error";

export function alertKind(tone: Tone): AlertKind | null {
  switch (tone) {
    case "attention":
    case "question":
      return "attention";
    case "success":
      return "done";
    case "error":
      return "error";
    default:
      return null;
  }
}

/** Every item of a snapshot, section by section. */
export function allItems(sections: readonly ContentSection[]): ContentItem[] {
  return sections.flatMap((section) => section.items);
}

/** Items of `next` whose tone is an alert and was not that tone (or did not exist) before. */
export function newAlerts(previous: ContentSnapshot, next: ContentSnapshot): ContentItem[] {
  const before = new Map<string, Tone>();
  for (const item of allItems(previous.sections)) before.set(item.id, item.tone);
  return allItems(next.sections).filter(
    (item) => alertKind(item.tone) !== null && before.get(item.id) !== item.tone,
  );
}

/** The section the folded notch shows. */
export function featuredSection(sections: readonly ContentSection[]): ContentSection | undefined {
  let best: { section: ContentSection; rank: number } | undefined;
  for (const section of sections) {
    for (const item of section.items) {
      if (alertKind(item.tone) === null) continue;
      const rank = toneRank(item.tone);
      if (best === undefined || rank < best.rank) best = { section, rank };
    }
  }
  if (best !== undefined) return best.section;

  const firstBlank = sections.findIndex((section) => section.blank);
  if (firstBlank < 0) return sections.find((section) => section.items.length > 0);
  // A blank module keeps the notch dark unless a module above it has something live.
  return sections
    .slice(0, firstBlank)
    .find((section) => section.items.some((item) => !item.dimmed));
}

/** The id of the only item, or null when there are none or several. */
export function singleItem(items: readonly ContentItem[]): string | null {
  return items.length === 1 ? (items[0]?.id ?? null) : null;
}

export function isRinging(sections: readonly ContentSection[]): boolean {
  return sections.some((section) => section.items.some((item) => item.ringing));
}

/** The module an item belongs to: its id up to the first ":". */
export function moduleOfItem(id: string): string {
  const colon = id.indexOf(":");
  return colon < 0 ? id : id.slice(0, colon);
}

/** The colour of a tone, as a CSS value. */
export function toneColor(tone: Tone): string {
  return `var(--tone-${tone})`;
}

/** Where a slider's value sits between its ends, 0 to 100. */
export function sliderPercent(value: number | null, min: number | null, max: number | null): number {
  const lo = min ?? 0;
  const hi = max ?? 0;
  if (value === null || !(hi > lo)) return 0;
  return ((value - lo) / (hi - lo)) * 100;
}

const ROW_SIZES = { small: 16, medium: 20, large: 24 } as const;

/** Width in px of a companion drawn in a row. */
export function companionRowWidth(size: keyof typeof ROW_SIZES): number {
  return (ROW_SIZES[size] ?? ROW_SIZES.medium) * 1.06;
}

const sameValue = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b);

/**
 * `next` with every item and section that equals its namesake in `previous` replaced by that
 * earlier object. A snapshot comes whole on every change; handing the rows that did not change
 * their old objects spares redrawing them.
 */
export function keepUnchanged(previous: ContentSnapshot, next: ContentSnapshot): ContentSnapshot {
  const sectionsBefore = new Map(previous.sections.map((section) => [section.module, section]));
  const sections = next.sections.map((section) => {
    const before = sectionsBefore.get(section.module);
    if (before === undefined) return section;
    const itemsBefore = new Map(before.items.map((item) => [item.id, item]));
    let allKept = before.items.length === section.items.length;
    const items = section.items.map((item, index) => {
      const old = itemsBefore.get(item.id);
      if (old !== undefined && sameValue(old, item)) {
        if (before.items[index] !== old) allKept = false;
        return old;
      }
      allKept = false;
      return item;
    });
    if (allKept && sameValue({ ...before, items: null }, { ...section, items: null })) return before;
    return { ...section, items };
  });
  return { ...next, sections };
}
