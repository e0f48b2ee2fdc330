// Where a button's tip goes. The engine's own tooltip opens under the pointer, over whatever
// buttons are beside the one it names; the notch draws its own instead, in the first place that
// covers no control of the pointed row: left of the row's controls on their line (over the row's
// title), right of them, then above the row, then below it.

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

/** Space kept between a tip and what it must not cover. */
export const TIP_GAP = 6;

function overlaps(a: Box, b: Box): boolean {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

/**
 * The top-left corner of a tip `width` × `height` for `target`, inside `bounds`, covering none of
 * `controls` (the row's controls, the target among them). `row` is the pointed row's box. Each
 * candidate is first moved inside the bounds; when none is then free, the first one.
 */
export function tipPlace(
  target: Box,
  row: Box,
  controls: readonly Box[],
  bounds: Box,
  width: number,
  height: number,
): { left: number; top: number } {
  const middle = (target.top + target.bottom) / 2 - height / 2;
  const centre = (target.left + target.right) / 2 - width / 2;
  // The controls that share the target's line.
  const line = controls.filter((c) => c.top < target.bottom && target.top < c.bottom);
  const first = Math.min(target.left, ...line.map((c) => c.left));
  const last = Math.max(target.right, ...line.map((c) => c.right));
  const candidates = [
    { left: first - TIP_GAP - width, top: middle },
    { left: last + TIP_GAP, top: middle },
    { left: centre, top: row.top - TIP_GAP - height },
    { left: centre, top: row.bottom + TIP_GAP },
  ];
  const inside = (p: { left: number; top: number }) => ({
    left: Math.min(Math.max(p.left, bounds.left), bounds.right - width),
    top: Math.min(Math.max(p.top, bounds.top), bounds.bottom - height),
  });
  for (const candidate of candidates) {
    const kept = inside(candidate);
    const box = { ...kept, right: kept.left + width, bottom: kept.top + height };
    if (!controls.some((c) => overlaps(box, c))) return kept;
  }
  return inside(candidates[0]!);
}
