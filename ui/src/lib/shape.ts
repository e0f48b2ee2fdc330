// Geometry of the notch's drawing: corners, the fillets that join it to the screen edge, the
// union of clickable shapes, and the timing of things that move.
import type { Edge, NotchStyle, Shape } from "./types";

/** CSS border-radius (top-left, top-right, bottom-right, bottom-left) of a notch shape. */
export function cornerRadius(edge: Edge, style: NotchStyle, r: number): string {
  const px = `${r}px`;
  if (style === "pill") return `${px} ${px} ${px} ${px}`;
  // Corners on the screen edge stay square: the notch grows out of the edge.
  switch (edge) {
    case "top":
      return `0 0 ${px} ${px}`;
    case "bottom":
      return `${px} ${px} 0 0`;
    case "left":
      return `0 ${px} ${px} 0`;
    case "right":
      return `${px} 0 0 ${px}`;
  }
}

export interface FlareBox {
  /** CSS placement of the f × f box relative to the shape it belongs to. */
  style: Record<string, string>;
  /** Centre of the fillet's circle, as a CSS position inside the box. */
  centre: string;
}

/** The two fillet boxes beside a shape on the screen edge. */
export function flareBoxes(edge: Edge, f: number): [FlareBox, FlareBox] {
  const out = `${-f}px`;
  switch (edge) {
    case "top":
      return [
        { style: { left: out, top: "0" }, centre: "0 100%" },
        { style: { right: out, top: "0" }, centre: "100% 100%" },
      ];
    case "bottom":
      return [
        { style: { left: out, bottom: "0" }, centre: "0 0" },
        { style: { right: out, bottom: "0" }, centre: "100% 0" },
      ];
    case "left":
      return [
        { style: { left: "0", top: out }, centre: "100% 0" },
        { style: { left: "0", bottom: out }, centre: "100% 100%" },
      ];
    case "right":
      return [
        { style: { right: "0", top: out }, centre: "0 0" },
        { style: { right: "0", bottom: out }, centre: "0 100%" },
      ];
  }
}

/** The CSS of a fillet: clear inside the circle, a hairline ring, notch fill outside. */
export function flareBackground(centre: string, f: number): string {
  return (
    `radial-gradient(circle ${f}px at ${centre}, transparent ${f - 0.5}px, ` +
    `var(--notch-border) ${f - 0.5}px, var(--notch-border) ${f}px, var(--notch-fill) ${f}px)`
  );
}

/** One shape covering both: bounding box, smaller radius, attached only if both are. */
export function shapeUnion(a: Shape, b: Shape): Shape {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return {
    x,
    y,
    width: Math.max(a.x + a.width, b.x + b.width) - x,
    height: Math.max(a.y + a.height, b.y + b.height) - y,
    radius: Math.min(a.radius, b.radius),
    attached: a.attached && b.attached,
    flare: Math.max(a.flare, b.flare),
  };
}

/** Delay between the entries of `n` further cards opening over `duration` ms. */
export function cardStagger(duration: number, n: number): number {
  return n <= 0 ? 0 : (duration * 0.28 * n ** 0.7) / n;
}

export const SCROLL_HOLD_MS = 2000;
export const SCROLL_END_HOLD_MS = 1500;
export const SCROLL_FADE_MS = 300;
export const SCROLL_PX_PER_S = 30;

export interface ScrollPass {
  /** Time the text travels, ms. */
  travel: number;
  /** The whole pass: hold, travel, hold, fade out, fade in. */
  total: number;
  /** What a reader needs: the pass up to the fade-out's end. */
  reading: number;
}

/** The scroll pass of a text `overflow` px too wide, or null when it stays still. */
export function scrollPass(overflow: number): ScrollPass | null {
  if (!(overflow > 1)) return null;
  const travel = (overflow / SCROLL_PX_PER_S) * 1000;
  const reading = SCROLL_HOLD_MS + travel + SCROLL_END_HOLD_MS + SCROLL_FADE_MS;
  return { travel, total: reading + SCROLL_FADE_MS, reading };
}
