// Reordering the module cards by dragging their grip. Positions are in the coordinates of the
// cards' scrolling container (pointer y plus its scroll offset), measured when the drag starts.

export interface ModuleDrag {
  /** Index of the dragged card. */
  from: number;
  /** Index it would drop at. */
  to: number;
  /** How far the card has moved, in px. */
  dy: number;
  /** Pointer position at the start. */
  startY: number;
  tops: number[];
  heights: number[];
  /** Height of the dragged card plus the gap between cards: how far the others move aside. */
  span: number;
}

export function startDrag(
  from: number,
  position: number,
  tops: number[],
  heights: number[],
  gap: number,
): ModuleDrag {
  return { from, to: from, dy: 0, startY: position, tops, heights, span: (heights[from] ?? 0) + gap };
}

/** The drag after the pointer moved to `position`. */
export function moveDrag(drag: ModuleDrag, position: number): ModuleDrag {
  const { from, tops, heights } = drag;
  const last = tops.length - 1;
  const top = tops[from] ?? 0;
  const height = heights[from] ?? 0;
  // The card stays between the top of the first card and the bottom of the last.
  const minDy = (tops[0] ?? 0) - top;
  const maxDy = (tops[last] ?? 0) + (heights[last] ?? 0) - (top + height);
  const dy = Math.min(Math.max(position - drag.startY, minDy), maxDy);

  const t = top + dy;
  const b = t + height;
  let to = 0;
  for (let k = 0; k < tops.length; k++) {
    if (k === from) continue;
    const middle = (tops[k] ?? 0) + (heights[k] ?? 0) / 2;
    if (middle < (k < from ? t : b)) to++;
  }
  return { ...drag, dy, to };
}

/** How far card `index` is drawn from its place during the drag. */
export function cardShift(drag: ModuleDrag, index: number): number {
  if (index === drag.from) return drag.dy;
  if (drag.to > drag.from && index > drag.from && index <= drag.to) return -drag.span;
  if (drag.to < drag.from && index >= drag.to && index < drag.from) return drag.span;
  return 0;
}

/** The ids in their order after the drop. */
export function dropOrder(ids: readonly string[], drag: ModuleDrag): string[] {
  const order = [...ids];
  const [moved] = order.splice(drag.from, 1);
  if (moved !== undefined) order.splice(drag.to, 0, moved);
  return order;
}
