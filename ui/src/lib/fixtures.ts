// Builders of content for tests: every key the back end always sends, with its empty value.
import type { ContentItem, ContentSection, ContentSnapshot } from "./types";

export function item(id: string, fields: Partial<ContentItem> = {}): ContentItem {
  return {
    id,
    title: "",
    label: "",
    detail: null,
    tone: "neutral",
    dot: false,
    companion: null,
    actions: [],
    slider: null,
    stepper: null,
    quiet: false,
    pinQuiet: null,
    icon: null,
    iconAction: null,
    ringing: false,
    compact: null,
    image: null,
    dimmed: false,
    activity: null,
    bubble: false,
    stack: [],
    meter: false,
    outline: false,
    scroll: false,
    layout: "row",
    ...fields,
  };
}

export function section(
  module: string,
  items: ContentItem[],
  fields: Partial<ContentSection> = {},
): ContentSection {
  return { module, items, note: null, pin: null, pinOpens: true, blank: false, ...fields };
}

export function snapshot(sections: ContentSection[], note: string | null = null): ContentSnapshot {
  return { sections, note };
}
