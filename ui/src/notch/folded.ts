// What the folded notch and a closed pin show of a section: its representative item, its
// marks, its glyph and its short text.
import { featuredSection, marks, representativeItem, type Marks } from "../lib/items";
import type { ContentItem, ContentSection, Edge, Icon } from "../lib/types";
import { isVertical } from "./layout";

export interface Summary {
  section: ContentSection;
  item: ContentItem;
  marks: Marks;
  icon: Icon | null;
  text: string;
  title: string;
  quiet: boolean;
}

function summary(section: ContentSection, edge: Edge, quiet: (item: ContentItem, text: string) => boolean): Summary | null {
  const item = representativeItem(section.items);
  if (item === undefined) return null;
  const text = item.compact !== null ? item.compact.label : item.label;
  return {
    section,
    item,
    marks: marks(section.items, isVertical(edge) ? 3 : 4),
    icon: item.icon,
    text,
    title: item.compact !== null ? item.compact.title : item.title,
    quiet: quiet(item, text),
  };
}

/** What the folded notch shows: the featured section, quiet unless spotlit with a text. */
export function foldedSummary(
  sections: readonly ContentSection[],
  edge: Edge,
  spotlightModule: string | null,
): Summary | null {
  const section = featuredSection(sections);
  if (section === undefined) return null;
  return summary(
    section,
    edge,
    (item, text) => item.quiet && !(section.module === spotlightModule && text !== ""),
  );
}

/** What a closed pin shows of its section. */
export function pinSummary(section: ContentSection, edge: Edge, spotlit: boolean): Summary | null {
  return summary(
    section,
    edge,
    (item, text) => (item.pinQuiet ?? item.quiet) && !(spotlit && text !== ""),
  );
}
