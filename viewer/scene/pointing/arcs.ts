import type { RGB } from '../colour.ts';
import type { Painter } from '../gpu/painter.ts';
import type { Partner } from './partners.ts';

const PIECES = 20;

/**
 * Curved arcs from the held head to its partners' heads, bowed towards the axis; thicker and
 * bolder the more commits they share (full at 16).
 */
export function drawPartnerArcs(
  out: Painter,
  colour: RGB,
  sx: number,
  sy: number,
  partners: readonly Partner[],
  headOf: (u: number) => { x: number; y: number } | undefined,
  originX: number,
  originY: number,
): void {
  for (const { unit, times } of partners) {
    const e = headOf(unit);
    if (!e) continue;
    const w = Math.min(1, times / 16);
    const mx = (sx + e.x) / 2;
    const my = (sy + e.y) / 2;
    const cx = mx + (originX - mx) * 0.45;
    const cy = my + (originY - my) * 0.45;
    const hw = 0.3 + 1.1 * w;
    let px = sx;
    let py = sy;
    for (let j = 1; j <= PIECES; j++) {
      const t = j / PIECES;
      const u = 1 - t;
      const x = u * u * sx + 2 * u * t * cx + t * t * e.x;
      const y = u * u * sy + 2 * u * t * cy + t * t * e.y;
      out.capsule(px, py, x, y, hw, colour, 0.5);
      px = x;
      py = y;
    }
    const r = 3 + 2 * w;
    out.ellipse(e.x, e.y, r, r, colour, 0.5 + 0.4 * w, 1);
  }
}
