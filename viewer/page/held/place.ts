// Where the held card goes: beside the trail head, 12 px clear of the panels and the stage's
// edges, and never over the head or the pointer, so that a click on the trail reaches the trail.

const GAP = 12;
/** A point this close to the card's box counts as under it. */
const CLEAR = 6;
/** How far around the card the pointer still counts as on it: towards the head, away, across. */
const NEAR = { toward: 48, away: 12, across: 24 };

/** Which side of the head the card sits on. */
export type Side = 'right' | 'left' | 'below' | 'above';

export interface Point {
  x: number;
  y: number;
}

export interface Bounds {
  left: number;
  right: number;
  stageHeight: number;
  cardWidth: number;
  cardHeight: number;
}

export interface Spot extends Point {
  side: Side;
}

/** Right of the head first, unless the pointer is there; then below, or above a pointer below. */
export function sidesInOrder(head: Point, pointer: Point | null): Side[] {
  const across: Side[] = pointer && pointer.x > head.x ? ['left', 'right'] : ['right', 'left'];
  const along: Side[] = pointer && pointer.y > head.y ? ['above', 'below'] : ['below', 'above'];
  return [...across, ...along];
}

/** The card's corner on one side of the head, pulled inside the bounds; the right bound wins. */
export function spotOn(side: Side, head: Point, b: Bounds): Spot {
  const inX = (x: number) => Math.min(Math.max(b.left + GAP, x), b.right - b.cardWidth - GAP);
  const inY = (y: number) => Math.min(Math.max(GAP, y), b.stageHeight - b.cardHeight - GAP);
  const spot = {
    right: { x: inX(head.x + GAP), y: inY(head.y - b.cardHeight / 2) },
    left: { x: inX(head.x - GAP - b.cardWidth), y: inY(head.y - b.cardHeight / 2) },
    below: { x: inX(head.x - b.cardWidth / 2), y: inY(head.y + GAP) },
    above: { x: inX(head.x - b.cardWidth / 2), y: inY(head.y - GAP - b.cardHeight) },
  }[side];
  return { x: Math.round(spot.x), y: Math.round(spot.y), side };
}

function covers(spot: Point, b: Bounds, p: Point): boolean {
  return (
    p.x > spot.x - CLEAR &&
    p.x < spot.x + b.cardWidth + CLEAR &&
    p.y > spot.y - CLEAR &&
    p.y < spot.y + b.cardHeight + CLEAR
  );
}

/**
 * The first side whose card covers neither the head nor the pointer; where the free space is too
 * small for any, the right side.
 */
export function placeCard(head: Point, pointer: Point | null, b: Bounds): Spot {
  const points = pointer ? [head, pointer] : [head];
  for (const side of sidesInOrder(head, pointer)) {
    const spot = spotOn(side, head, b);
    if (!points.some((p) => covers(spot, b, p))) return spot;
  }
  return spotOn('right', head, b);
}

/** Strictly inside the card's box widened 48 px towards the head, 12 px away, 24 px across. */
export function isNear(
  point: Point,
  box: { left: number; right: number; top: number; bottom: number },
  side: Side = 'right',
): boolean {
  const { toward, away, across } = NEAR;
  const m = { left: across, right: across, top: across, bottom: across };
  if (side === 'right') Object.assign(m, { left: toward, right: away });
  if (side === 'left') Object.assign(m, { left: away, right: toward });
  if (side === 'below') Object.assign(m, { top: toward, bottom: away });
  if (side === 'above') Object.assign(m, { top: away, bottom: toward });
  return (
    point.x > box.left - m.left &&
    point.x < box.right + m.right &&
    point.y > box.top - m.top &&
    point.y < box.bottom + m.bottom
  );
}
