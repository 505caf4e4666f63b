import type { RGB } from '../colour.ts';

/**
 * What the scene layers draw with: finished 2-D primitives in CSS pixels, in painting order.
 * Colours are 0..255 triples with a straight alpha of 0..1.
 */
export interface Painter {
  capsule(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    halfWidth: number,
    rgb: RGB,
    alpha: number,
    round?: boolean,
  ): void;
  ellipse(
    cx: number,
    cy: number,
    rx: number,
    ry: number,
    rgb: RGB,
    alpha: number,
    rim?: number,
  ): void;
  glow(cx: number, cy: number, radius: number, rgb: RGB, alpha: number): void;
}

/** Labels on the text overlay, in CSS pixels. */
export interface TextPainter {
  label(
    text: string,
    x: number,
    y: number,
    size: number,
    alpha: number,
    align: 'center' | 'left',
  ): void;
}

/** Instances this faint are never stored. */
export const MIN_ALPHA = 0.002;
