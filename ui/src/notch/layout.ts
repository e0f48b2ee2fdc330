// Where the notch, its cards and its pins sit in the window strip, and the shapes the back end
// keeps visible and clickable. Pure functions of the shell's state.
import type { ContentSection, Edge, NotchStyle, Rect, Shape } from "../lib/types";

export const CARD_GAP = 8;
export const CARD_WIDTH = 380;
export const PIN_OPEN_WIDTH = 280;
export const MIN_SHRUNK = 44;
/** How far the tucked notch moves towards the edge: its thickness minus a 2 px sliver. */
export const TUCK_SHIFT = 34;

export interface Card {
  width: number;
  height: number;
  radius: number;
  sections: ContentSection[];
}

export interface PinEntry {
  section: ContentSection;
  rect: Rect;
  open: boolean;
  radius: number;
}

export interface Layout {
  start: number;
  upwards: boolean;
  rects: Rect[];
  pins: PinEntry[];
  begin: number;
  end: number;
}

export function isVertical(edge: Edge): boolean {
  return edge === "left" || edge === "right";
}

/** The folded notch: 300 × 36 along the top or bottom, 36 × 120 on a side. */
export function foldedSize(edge: Edge, style: NotchStyle): Card {
  const radius = style === "pill" ? 18 : 14;
  return isVertical(edge)
    ? { width: 36, height: 120, radius, sections: [] }
    : { width: 300, height: 36, radius, sections: [] };
}

/** Height of a card listing `sections`. */
export function cardHeight(sections: readonly ContentSection[]): number {
  let rows = 0;
  for (const section of sections) {
    if (section.items.length === 0) rows += 26;
    for (const item of section.items) rows += item.layout === "featured" ? 86 : 26;
  }
  return 18 + Math.max(26, rows) + 15 * Math.max(0, sections.length - 1);
}

/** Shrinks the tallest heights first until they fit in `available`, none below 44. */
export function shrinkHeights(heights: readonly number[], available: number): number[] {
  const out = [...heights];
  let excess = out.reduce((sum, h) => sum + h, 0) - available;
  while (excess > 0) {
    let tallest = 0;
    for (let i = 1; i < out.length; i++) if (out[i]! > out[tallest]!) tallest = i;
    const cut = Math.min(excess, out[tallest]! - MIN_SHRUNK);
    if (!(cut > 0)) break;
    out[tallest] = out[tallest]! - cut;
    excess -= cut;
  }
  return out;
}

export interface CardInput {
  edge: Edge;
  style: NotchStyle;
  bubble: boolean;
  bubbleWidth: number | null;
  expanded: boolean;
  verticalNotice: boolean;
  separate: boolean;
  cardSections: ContentSection[];
  windowHeight: number;
}

export function buildCards(input: CardInput): Card[] {
  const folded = foldedSize(input.edge, input.style);
  if (input.bubble) {
    const width = Math.max(folded.width, Math.min(CARD_WIDTH, input.bubbleWidth ?? 44));
    return [{ width, height: 36, radius: folded.radius, sections: [] }];
  }
  if (!input.expanded && !input.verticalNotice) return [folded];

  const groups = input.separate
    ? input.cardSections.map((section) => [section])
    : [input.cardSections];
  const heights = groups.map((group) => (input.verticalNotice ? 44 : cardHeight(group)));
  heights[0] = Math.max(heights[0] ?? 0, folded.height);
  const available = (input.windowHeight || 600) - CARD_GAP * (groups.length - 1);
  const fitted = shrinkHeights(heights, available);
  return groups.map((group, i) => ({
    width: CARD_WIDTH,
    height: fitted[i]!,
    radius: i === 0 ? 20 : 16,
    sections: input.verticalNotice ? [] : group,
  }));
}

/** Total length of the cards along the stack, gaps included. */
export function stackDepth(cards: readonly Card[]): number {
  return cards.reduce((sum, card) => sum + card.height, 0) + CARD_GAP * Math.max(0, cards.length - 1);
}

export function cardRects(
  cards: readonly Card[],
  start: number,
  upwards: boolean,
  edge: Edge,
  windowWidth: number,
  windowHeight: number,
): Rect[] {
  const widest = Math.max(0, ...cards.map((card) => card.width));
  const depth = stackDepth(cards);
  let n = 0;
  return cards.map((card) => {
    const i = upwards ? depth - n - card.height : n;
    n += card.height + CARD_GAP;
    switch (edge) {
      case "top":
        return { x: start + (widest - card.width) / 2, y: i, width: card.width, height: card.height };
      case "bottom":
        return {
          x: start + (widest - card.width) / 2,
          y: windowHeight - i - card.height,
          width: card.width,
          height: card.height,
        };
      case "left":
        return { x: 0, y: start + i, width: card.width, height: card.height };
      case "right":
        return { x: windowWidth - card.width, y: start + i, width: card.width, height: card.height };
    }
  });
}

export interface PinInput {
  section: ContentSection;
  /** The pointer or an alert opens it (before the shell's own conditions). */
  open: boolean;
  /** Measured width of the closed pin, or null. */
  measured: number | null;
  /** It would show as a bubble on a side edge. */
  wantsBubble: boolean;
}

export interface PinContext {
  edge: Edge;
  style: NotchStyle;
  windowWidth: number;
  windowHeight: number;
  pinGapFirst: number;
  pinGap: number;
}

export function pinEntries(rects: readonly Rect[], pins: readonly PinInput[], ctx: PinContext): PinEntry[] {
  const vertical = isVertical(ctx.edge);
  const folded = foldedSize(ctx.edge, ctx.style);
  const first = rects[0];
  if (first === undefined) return [];
  const right = pins.filter((pin) => pin.section.pin === "right");
  const left = pins.filter((pin) => pin.section.pin === "left");

  const place = (pin: PinInput, s: number, after: boolean): [PinEntry, number] => {
    const measured = Math.max(44, pin.measured ?? 44);
    const bubble = vertical && !pin.open && pin.wantsBubble;
    let width: number;
    let height: number;
    if (pin.open) {
      width = PIN_OPEN_WIDTH;
      height = Math.max(vertical ? 56 : 36, cardHeight([pin.section]));
    } else if (bubble) {
      width = Math.min(PIN_OPEN_WIDTH, measured);
      height = 36;
    } else if (!vertical) {
      width = measured;
      height = 36;
    } else {
      width = 36;
      height = 56;
    }
    const p = !vertical ? width : bubble ? 56 : height;
    const from = after ? s : s - p;
    const next = after ? s + p + ctx.pinGap : s - p - ctx.pinGap;
    let rect: Rect;
    if (!vertical) {
      rect = { x: from, y: ctx.edge === "top" ? 0 : ctx.windowHeight - height, width, height };
    } else {
      rect = {
        x: ctx.edge === "left" ? 0 : ctx.windowWidth - width,
        y: from + (p - height) / 2,
        width,
        height,
      };
    }
    return [{ section: pin.section, rect, open: pin.open, radius: pin.open ? 16 : folded.radius }, next];
  };

  const out: PinEntry[] = [];
  let s = vertical
    ? Math.max(...rects.map((r) => r.y + r.height)) + ctx.pinGapFirst
    : first.x + first.width + ctx.pinGapFirst;
  for (const pin of right) {
    const [entry, next] = place(pin, s, true);
    out.push(entry);
    s = next;
  }
  s = vertical ? Math.min(...rects.map((r) => r.y)) - ctx.pinGapFirst : first.x - ctx.pinGapFirst;
  for (const pin of left) {
    const [entry, next] = place(pin, s, false);
    out.push(entry);
    s = next;
  }
  return out;
}

export interface LayoutInput extends PinContext {
  cards: Card[];
  pins: PinInput[];
  anchor: number | null;
  open: boolean;
  lastUpwards: boolean;
}

/** The length of the window along its edge. */
export function edgeLength(edge: Edge, windowWidth: number, windowHeight: number): number {
  return isVertical(edge) ? windowHeight : windowWidth;
}

function extent(edge: Edge, rects: readonly Rect[]): [number, number] {
  const vertical = isVertical(edge);
  let begin = Infinity;
  let end = -Infinity;
  for (const r of rects) {
    begin = Math.min(begin, vertical ? r.y : r.x);
    end = Math.max(end, vertical ? r.y + r.height : r.x + r.width);
  }
  return [begin, end];
}

export function chooseLayout(input: LayoutInput): Layout {
  const { edge, windowWidth, windowHeight } = input;
  const vertical = isVertical(edge);
  const length = edgeLength(edge, windowWidth, windowHeight);
  const anchor = input.anchor ?? length / 2;
  const widest = Math.max(0, ...input.cards.map((card) => card.width));
  const depth = stackDepth(input.cards);

  const compute = (start: number, upwards: boolean): Layout => {
    const rects = cardRects(input.cards, start, upwards, edge, windowWidth, windowHeight);
    const pins = pinEntries(rects, input.pins, input);
    const [begin, end] = extent(edge, [...rects, ...pins.map((pin) => pin.rect)]);
    return { start, upwards, rects, pins, begin, end };
  };

  let candidates: [number, boolean][];
  if (vertical) {
    const foldedStart = Math.min(Math.max(anchor - 60, 0), Math.max(length - 120, 0));
    candidates = input.open
      ? [
          [foldedStart, false],
          [foldedStart + 120 - depth, true],
        ]
      : [[foldedStart + (120 - depth) / 2, input.lastUpwards]];
  } else {
    candidates = [[anchor - widest / 2, false]];
  }

  const layouts = candidates.map(([start, upwards]) => compute(start, upwards));
  const fitting = layouts.find((layout) => layout.begin >= 0 && layout.end <= length);
  if (fitting !== undefined) return fitting;
  const first = layouts[0]!;
  const shift =
    first.begin < 0 || first.end - first.begin > length ? -first.begin : -(first.end - length);
  return compute(first.start + shift, first.upwards);
}

/** The space between each two consecutive cards. */
export function gapRects(rects: readonly Rect[]): Rect[] {
  const out: Rect[] = [];
  for (let i = 0; i + 1 < rects.length; i++) {
    const a = rects[i]!;
    const b = rects[i + 1]!;
    const [upper, lower] = a.y <= b.y ? [a, b] : [b, a];
    const x = Math.min(a.x, b.x);
    const top = upper.y + upper.height;
    out.push({
      x,
      y: top,
      width: Math.max(a.x + a.width, b.x + b.width) - x,
      height: Math.max(0, lower.y - top),
    });
  }
  return out;
}

/** The 2 px strip along the edge that brings a tucked notch back. */
export function bandRect(layout: Layout, edge: Edge, windowWidth: number, windowHeight: number): Rect {
  const [begin, end] = extent(edge, [
    ...layout.rects.slice(0, 1),
    ...layout.pins.map((pin) => pin.rect),
  ]);
  const length = end - begin;
  switch (edge) {
    case "top":
      return { x: begin, y: 0, width: length, height: 2 };
    case "bottom":
      return { x: begin, y: windowHeight - 2, width: length, height: 2 };
    case "left":
      return { x: 0, y: begin, width: 2, height: length };
    case "right":
      return { x: windowWidth - 2, y: begin, width: 2, height: length };
  }
}

/** The bounding box of the cards and the gaps between them. */
export function leaveArea(rects: readonly Rect[], gaps: readonly Rect[]): Rect {
  const all = [...rects, ...gaps];
  const x = Math.min(...all.map((r) => r.x));
  const y = Math.min(...all.map((r) => r.y));
  return {
    x,
    y,
    width: Math.max(...all.map((r) => r.x + r.width)) - x,
    height: Math.max(...all.map((r) => r.y + r.height)) - y,
  };
}

/** The offset of a shift of `amount` px towards the screen edge. */
export function towardsEdge(edge: Edge, amount: number): { x: number; y: number } {
  switch (edge) {
    case "top":
      return { x: 0, y: 0 - amount };
    case "bottom":
      return { x: 0, y: amount };
    case "left":
      return { x: 0 - amount, y: 0 };
    case "right":
      return { x: amount, y: 0 };
  }
}

export interface KeyedShape {
  key: string;
  shape: Shape;
}

const round2 = (v: number) => Math.round(v * 100) / 100;

export interface ShapeInput {
  layout: Layout;
  cards: readonly Card[];
  edge: Edge;
  attached: boolean;
  flare: number;
  pinFlare: number;
  shift: { x: number; y: number };
  band: Rect | null;
}

/** The shapes for `set_hit_area`, in the order the back end expects: notch first. */
export function hitShapes(input: ShapeInput): KeyedShape[] {
  const { layout, shift } = input;
  const out: KeyedShape[] = [];
  const add = (key: string, rect: Rect, radius: number, attached: boolean, flare: number, moved = true) =>
    out.push({
      key,
      shape: {
        x: round2(rect.x + (moved ? shift.x : 0)),
        y: round2(rect.y + (moved ? shift.y : 0)),
        width: rect.width,
        height: rect.height,
        radius,
        attached,
        flare,
      },
    });
  layout.rects.forEach((rect, i) => {
    if (i === 0) add("notch", rect, input.cards[0]?.radius ?? 0, input.attached, input.flare);
    else add(`card:${i}`, rect, input.cards[i]?.radius ?? 0, false, 0);
  });
  gapRects(layout.rects).forEach((rect, i) => add(`gap:${i}`, rect, 0, false, 0));
  for (const pin of layout.pins) {
    add(`pin:${pin.section.module}`, pin.rect, pin.radius, input.attached, input.pinFlare);
  }
  if (input.band !== null) add("band", input.band, 0, false, 0, false);
  return out;
}
