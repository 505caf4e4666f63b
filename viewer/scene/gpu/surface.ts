import type { RGB } from '../colour.ts';
import { InstanceBatch } from './batch.ts';
import { MIN_ALPHA, type Painter } from './painter.ts';
import { buildProgram } from './program.ts';
import capsuleVert from './capsule.vert';
import capsuleFrag from './capsule.frag';
import ellipseVert from './ellipse.vert';
import ellipseFrag from './ellipse.frag';

const CAPSULE_ATTRIBUTES = [
  { name: 'a_p0', size: 2 },
  { name: 'a_p1', size: 2 },
  { name: 'a_hw', size: 1 },
  { name: 'a_round', size: 1 },
  { name: 'a_color', size: 4 },
];
const ELLIPSE_ATTRIBUTES = [
  { name: 'a_center', size: 2 },
  { name: 'a_radii', size: 2 },
  { name: 'a_edge', size: 1 },
  { name: 'a_soft', size: 1 },
  { name: 'a_color', size: 4 },
];

/**
 * The GPU layer: strokes and ellipses, each kind one instanced draw per frame.
 * Every stroke of a frame paints under every ellipse of that frame.
 */
export class DrawSurface implements Painter {
  readonly capsules: InstanceBatch;
  readonly ellipses: InstanceBatch;
  width = 0;
  height = 0;
  dpr = 1;
  lost = false;

  /** The unit quad every instanced primitive is drawn on, for the layers beside the batches. */
  readonly corners: WebGLBuffer;

  constructor(
    readonly gl: WebGL2RenderingContext,
    canvas: HTMLCanvasElement,
  ) {
    const corners = gl.createBuffer();
    this.corners = corners;
    gl.bindBuffer(gl.ARRAY_BUFFER, corners);
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 0, 1, 1, 0, 1, 1]), gl.STATIC_DRAW);
    const capsuleProgram = buildProgram(gl, capsuleVert, capsuleFrag);
    const ellipseProgram = buildProgram(gl, ellipseVert, ellipseFrag);
    this.capsules = new InstanceBatch(gl, capsuleProgram, corners, CAPSULE_ATTRIBUTES);
    this.ellipses = new InstanceBatch(gl, ellipseProgram, corners, ELLIPSE_ATTRIBUTES);
    canvas.addEventListener('webglcontextlost', (event) => {
      this.lost = true;
      event.preventDefault();
    });
  }

  begin(cssWidth: number, cssHeight: number, dpr: number): void {
    this.dpr = dpr;
    this.width = Math.round(cssWidth * dpr);
    this.height = Math.round(cssHeight * dpr);
    this.capsules.reset();
    this.ellipses.reset();
    if (this.lost) return;
    const gl = this.gl;
    const canvas = gl.canvas;
    // Resizing clears the buffer, so only when the size really changed.
    if (canvas.width !== this.width || canvas.height !== this.height) {
      canvas.width = this.width;
      canvas.height = this.height;
    }
    gl.viewport(0, 0, this.width, this.height);
    gl.disable(gl.DEPTH_TEST);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
  }

  capsule(
    x0: number,
    y0: number,
    x1: number,
    y1: number,
    halfWidth: number,
    rgb: RGB,
    alpha: number,
    round = false,
  ): void {
    if (alpha <= MIN_ALPHA) return;
    const b = this.capsules;
    const o = b.slot();
    const d = b.data;
    d[o] = x0;
    d[o + 1] = y0;
    d[o + 2] = x1;
    d[o + 3] = y1;
    d[o + 4] = halfWidth;
    d[o + 5] = round ? 1 : 0;
    d[o + 6] = rgb[0] / 255;
    d[o + 7] = rgb[1] / 255;
    d[o + 8] = rgb[2] / 255;
    d[o + 9] = alpha;
  }

  ellipse(cx: number, cy: number, rx: number, ry: number, rgb: RGB, alpha: number, rim = 0): void {
    this.pushEllipse(cx, cy, rx, ry, rim, 0, rgb, alpha);
  }

  glow(cx: number, cy: number, radius: number, rgb: RGB, alpha: number): void {
    this.pushEllipse(cx, cy, radius, radius, 0, 1, rgb, alpha);
  }

  end(): void {
    if (this.lost) return;
    this.capsules.draw(this.width, this.height, this.dpr);
    this.ellipses.draw(this.width, this.height, this.dpr);
  }

  private pushEllipse(
    cx: number,
    cy: number,
    rx: number,
    ry: number,
    rim: number,
    soft: number,
    rgb: RGB,
    alpha: number,
  ): void {
    if (alpha <= MIN_ALPHA) return;
    const b = this.ellipses;
    const o = b.slot();
    const d = b.data;
    d[o] = cx;
    d[o + 1] = cy;
    d[o + 2] = rx;
    d[o + 3] = ry;
    d[o + 4] = rim;
    d[o + 5] = soft;
    d[o + 6] = rgb[0] / 255;
    d[o + 7] = rgb[1] / 255;
    d[o + 8] = rgb[2] / 255;
    d[o + 9] = alpha;
  }
}

/** The surface over a canvas, or null where the platform has no WebGL2. */
export function createDrawSurface(canvas: HTMLCanvasElement): DrawSurface | null {
  const gl = canvas.getContext('webgl2', {
    alpha: true,
    antialias: false,
    depth: false,
    preserveDrawingBuffer: true,
    premultipliedAlpha: true,
  });
  if (!gl) return null;
  return new DrawSurface(gl, canvas);
}
