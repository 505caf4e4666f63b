import type { RGB } from './colour.ts';
import { MIN_ALPHA, type Painter, type TextPainter } from './gpu/painter.ts';

export interface Stroke {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
  hw: number;
  rgb: RGB;
  alpha: number;
  round: boolean;
}

export interface Disc {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
  rgb: RGB;
  alpha: number;
  rim: number;
  soft: boolean;
}

export interface Label {
  text: string;
  x: number;
  y: number;
  size: number;
  alpha: number;
  align: string;
}

/** A painter that records what the layers issue, dropping faint instances as the GPU one does. */
export class RecordingPainter implements Painter, TextPainter {
  strokes: Stroke[] = [];
  discs: Disc[] = [];
  labels: Label[] = [];

  capsule(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    hw: number,
    rgb: RGB,
    alpha: number,
    round = false,
  ) {
    if (alpha > MIN_ALPHA) this.strokes.push({ x0, y0, x1, y1, hw, rgb, alpha, round });
  }

  ellipse(cx: number, cy: number, rx: number, ry: number, rgb: RGB, alpha: number, rim = 0) {
    if (alpha > MIN_ALPHA) this.discs.push({ cx, cy, rx, ry, rgb, alpha, rim, soft: false });
  }

  glow(cx: number, cy: number, r: number, rgb: RGB, alpha: number) {
    if (alpha > MIN_ALPHA)
      this.discs.push({ cx, cy, rx: r, ry: r, rgb, alpha, rim: 0, soft: true });
  }

  label(text: string, x: number, y: number, size: number, alpha: number, align: string) {
    this.labels.push({ text, x, y, size, alpha, align });
  }
}
