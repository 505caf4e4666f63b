import type { RGB } from '../colour.ts';
import { screenPoint, type View } from '../camera/camera.ts';
import type { Painter } from '../gpu/painter.ts';
import {
  fadeOf,
  haloRadius,
  knotRadius,
  trailPoint,
  widthFactor,
  type OrbitState,
  type OrbitUnitState,
  type Vec3,
} from './orbit.ts';
import { complexityLevel, HOT, rampColour } from './ramp.ts';

/** Segments per trail at full detail; a coarser trail has 32, 16 or 8. */
export const TRAIL_SEGMENTS = 64;
/** Points kept of every trail for pointing: the same 17 points at every segment count. */
export const SAMPLE_POINTS = 17;
export const SAMPLE_FLOATS = SAMPLE_POINTS * 3;

/** A drawn knot, CSS px; `halo` is 0 when it has none. */
export interface KnotMark {
  i: number;
  x: number;
  y: number;
  r: number;
  halo: number;
}

/** What drawing one orbit reads of the scene and writes back to it. */
export interface OrbitFrame {
  view: View;
  out: Painter;
  now: number;
  held: number | null;
  /** Segments per trail: 64, 32, 16 or 8, so that the pointing samples stay the same points. */
  segments: number;
  /** Whether a knot's halo has its ring. */
  haloRing: boolean;
  stateOf(u: number): OrbitUnitState | undefined;
  /** Peak complexity of the unit at k, or undefined without figures. */
  peakOf(u: number): number | undefined;
  areaColourOf(u: number): RGB;
  /** 1 in focus, 0.08 dimmed, 0.7 with no focus. */
  focusOf(u: number): number;
  tailOf(u: number): number;
  /** The unit's reusable sample array (17 x, y, depth triples). */
  samplesOf(u: number): Float64Array;
  setHead(u: number, x: number, y: number): void;
  pushKnot(u: number, x: number, y: number, r: number, halo: number): void;
}

const world: Vec3 = { x: 0, y: 0, z: 0 };
const prev = screenPoint();
const cur = screenPoint();

/** Issues one orbit's ribbon, pulse, halo and knot, and refreshes its samples and head. */
export function drawOrbit(f: OrbitFrame, u: number, o: OrbitState): void {
  const { view, out } = f;
  const a = fadeOf(o, f.now);
  const s = f.stateOf(u);
  const peak = f.peakOf(u);
  const level = peak === undefined ? 0 : complexityLevel(peak);
  const areaColour = f.areaColourOf(u);
  const m = widthFactor(s ? s.tot : 1);
  const g = f.focusOf(u) * a;
  const v = f.tailOf(u) * a;
  const samples = f.samplesOf(u);
  const dist = view.dist;
  const pulsing = o.pulse > 0 && o.pulseColor !== null;
  // The trail's points run at least as fine as the pointing samples; a coarse trail strokes
  // every second or fourth of them, a fine one samples every second or fourth.
  const gaps = SAMPLE_POINTS - 1;
  const steps = Math.max(f.segments, gaps);
  const sampleEvery = steps / gaps;
  const strokeEvery = steps / f.segments;

  for (let j = 0; j <= steps; j++) {
    const n = j / steps;
    trailPoint(o, o.theta - v * (1 - n), a, s, world);
    view.project(world.x, world.y, world.z, cur);
    if (j % sampleEvery === 0) {
      const at = (j / sampleEvery) * 3;
      samples[at] = cur.x;
      samples[at + 1] = cur.y;
      samples[at + 2] = cur.d;
    }
    if (j % strokeEvery !== 0) continue;
    if (j > 0) {
      const alpha = n ** 1.5 * g * view.depthFade(cur);
      const hw = (m * (0.25 + 0.75 * n) * dist) / 2;
      out.capsule(prev.x, prev.y, cur.x, cur.y, hw, areaColour, alpha);
      if (pulsing) {
        out.capsule(
          prev.x,
          prev.y,
          cur.x,
          cur.y,
          hw,
          o.pulseColor!,
          Math.min(1, alpha * o.pulse * 0.9),
        );
      }
    }
    prev.x = cur.x;
    prev.y = cur.y;
  }

  const hx = cur.x;
  const hy = cur.y;
  f.setHead(u, hx, hy);
  const kr = knotRadius(level, dist);
  const hr = haloRadius(kr, peak);
  if (hr > 0) {
    out.glow(hx, hy, hr, HOT, 0.95 * g);
    if (f.haloRing) out.ellipse(hx, hy, 0.78 * hr, 0.78 * hr, HOT, 0.6 * g, 1.1);
  }
  f.pushKnot(u, hx, hy, kr, hr);
  out.ellipse(hx, hy, kr, kr, rampColour(peak ?? 0), g);
  if (f.held === u) out.ellipse(hx, hy, kr + 7, kr + 7, areaColour, 0.6, 1);
}
