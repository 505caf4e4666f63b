// The helix and the beads on the GPU: their records stay in a buffer between frames (the helix
// for the whole document, the beads until the position changes) and the GPU projects them.
import type { RGB } from '../colour.ts';
import capsuleFrag from '../gpu/capsule.frag';
import ellipseFrag from '../gpu/ellipse.frag';
import { WorldLayer, type WorldFrame } from '../gpu/world-layer.ts';
import beadVert from './bead.vert';
import helixVert from './helix.vert';
import { HELIX_PIECES } from './timeline.ts';
import {
  beadCapacity,
  helixCount,
  helixRecords,
  writeBeadRecords,
  type BeadInputs,
} from './records.ts';

const HELIX_HALF_WIDTH = 0.45;
const HELIX_ALPHA = 0.26;

/** Pieces per commit of the full helix and of the coarser ones kept beside it. */
const PIECE_COUNTS = [HELIX_PIECES, 2, 1];

export class HelixLayer {
  private readonly layer: WorldLayer;
  /** Where each helix's records begin, by pieces per commit. */
  private readonly starts = new Map<number, number>();

  constructor(gl: WebGL2RenderingContext, corners: WebGLBuffer, axial: Float64Array) {
    this.layer = WorldLayer.create(
      gl,
      helixVert,
      capsuleFrag,
      corners,
      [
        { name: 'a_w0', size: 3 },
        { name: 'a_w1', size: 3 },
      ],
      ['u_hw', 'u_color'],
    );
    const helices = PIECE_COUNTS.map((pieces) => helixRecords(axial, pieces));
    const records = new Float32Array(helices.reduce((sum, h) => sum + h.length, 0));
    let at = 0;
    PIECE_COUNTS.forEach((pieces, i) => {
      this.starts.set(pieces, at / this.layer.stride);
      records.set(helices[i], at);
      at += helices[i].length;
    });
    this.layer.write(records, 0, records.length / this.layer.stride);
  }

  /**
   * The pieces up to commit k that lie between the visible commits first..end-1, cut into
   * `pieces` per commit: 4, or 2 or 1 for a coarser helix.
   */
  draw(
    frame: WorldFrame,
    k: number,
    first: number,
    end: number,
    ink: RGB,
    pieces = HELIX_PIECES,
  ): void {
    const start = this.starts.get(pieces) ?? 0;
    // Piece run of commit i (i >= 1) ends at bead i; the run into `first` is drawn too.
    const from = helixCount(Math.max(1, first), pieces);
    const to = helixCount(Math.min(k, end + 1), pieces);
    this.layer.draw(frame, start + from, to - from, (gl, uniform) => {
      gl.uniform1f(uniform('u_hw'), HELIX_HALF_WIDTH);
      gl.uniform4f(uniform('u_color'), ink[0] / 255, ink[1] / 255, ink[2] / 255, HELIX_ALPHA);
    });
  }
}

export class BeadLayer {
  private readonly layer: WorldLayer;
  private records = new Float32Array(0);
  private count = 0;
  /** Index of each bead's first record; starts[k] is where the rings begin. */
  private starts = new Int32Array(1);
  private written: Pick<BeadInputs, 'k' | 'highlighted' | 'table'> | null = null;

  constructor(gl: WebGL2RenderingContext, corners: WebGLBuffer) {
    this.layer = WorldLayer.create(
      gl,
      beadVert,
      ellipseFrag,
      corners,
      [
        { name: 'a_world', size: 3 },
        { name: 'a_radii', size: 2 },
        { name: 'a_pad', size: 1 },
        { name: 'a_edge', size: 1 },
        { name: 'a_color', size: 4 },
      ],
      ['u_scale'],
    );
  }

  /** Rewrites the records when the position, the highlight or the document changed. */
  update(input: BeadInputs): void {
    const w = this.written;
    if (w && w.k === input.k && w.highlighted === input.highlighted && w.table === input.table) {
      return;
    }
    const needed = beadCapacity(input.k);
    if (this.records.length < needed) {
      this.records = new Float32Array(Math.max(needed, this.records.length * 2));
    }
    if (this.starts.length < input.k + 1)
      this.starts = new Int32Array(Math.max(input.k + 1, this.starts.length * 2));
    this.count = writeBeadRecords(this.records, this.starts, input);
    this.layer.write(this.records, 0, this.count);
    this.written = { k: input.k, highlighted: input.highlighted, table: input.table };
  }

  /** The beads of the visible commits first..end-1, then the rings over them. */
  draw(frame: WorldFrame, beadScale: number, first: number, end: number): void {
    const k = this.written?.k ?? 0;
    const scale = (
      gl: WebGL2RenderingContext,
      uniform: (name: string) => WebGLUniformLocation | null,
    ) => gl.uniform1f(uniform('u_scale'), beadScale);
    const from = this.starts[Math.min(first, k)];
    this.layer.draw(frame, from, this.starts[Math.min(end, k)] - from, scale);
    this.layer.draw(frame, this.starts[k], this.count - this.starts[k], scale);
  }
}
