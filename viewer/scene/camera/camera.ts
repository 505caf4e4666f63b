/** The scene's camera record; changed only by pointer, wheel, controls and auto-spin. */
export interface Camera {
  yaw: number;
  pitch: number;
  dist: number;
  tx: number;
  ty: number;
  spin: boolean;
}

export const PITCH_LIMIT = 1.45;
export const MIN_DIST = 0.25;
export const MAX_DIST = 14;
/** Pixels from the eye to the centre plane. */
const EYE = 900;

/** A projected world point: CSS px within the stage, depth in world units, perspective factor. */
export interface ScreenPoint {
  x: number;
  y: number;
  d: number;
  f: number;
}

export function screenPoint(): ScreenPoint {
  return { x: 0, y: 0, d: 0, f: 1 };
}

export function createCamera(): Camera {
  return { yaw: 0, pitch: 0, dist: 1, tx: 0, ty: 0, spin: false };
}

/** Tall stages look down more steeply so the helix fits. */
export function initialPitch(width: number, height: number): number {
  return height > width * 1.3 ? 0.85 : 0.38;
}

export function resetCamera(cam: Camera, width: number, height: number): void {
  cam.yaw = 0;
  cam.pitch = initialPitch(width, height);
  cam.dist = 1;
  cam.tx = 0;
  cam.ty = 0;
  cam.spin = false;
}

export function clamp(v: number, lo: number, hi: number): number {
  return v < lo ? lo : v > hi ? hi : v;
}

export function clampDist(d: number): number {
  return clamp(d, MIN_DIST, MAX_DIST);
}

/** A requested label size clamped to 8..22 and rounded to whole pixels. */
export function labelSize(requested: number): number {
  return Math.round(clamp(requested, 8, 22));
}

/**
 * The camera as seen in one frame: the stage size, the trigonometry of the angles and the scale R,
 * prepared once per frame so that every projection of the frame agrees.
 */
export class View {
  width = 0;
  height = 0;
  R = 1;
  /** Cosine and sine of yaw and pitch, read by the GPU layers that project on their own. */
  cy = 1;
  sy = 0;
  cp = 1;
  sp = 0;

  constructor(readonly cam: Camera) {}

  prepare(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.cy = Math.cos(this.cam.yaw);
    this.sy = Math.sin(this.cam.yaw);
    this.cp = Math.cos(this.cam.pitch);
    this.sp = Math.sin(this.cam.pitch);
    this.R = (Math.min(width, height) / 470) * this.cam.dist;
  }

  get dist(): number {
    return this.cam.dist;
  }

  /** Screen x of the world origin. */
  get originX(): number {
    return this.width / 2 + this.cam.tx;
  }

  get originY(): number {
    return this.height / 2 + this.cam.ty;
  }

  project(X: number, Y: number, Z: number, out: ScreenPoint): ScreenPoint {
    const a = X * this.cy - Z * this.sy;
    const b = X * this.sy + Z * this.cy;
    const up = Y * this.cp + b * this.sp;
    const depth = -Y * this.sp + b * this.cp;
    const R = this.R;
    const f = EYE / Math.max(120, EYE + depth * R);
    out.x = this.width / 2 + this.cam.tx + a * R * f;
    out.y = this.height / 2 + this.cam.ty - up * R * f;
    out.d = depth;
    out.f = f;
    return out;
  }

  /** Far points fade, down to 0.12; nearer than the centre plane they stay at 1. */
  depthFade(p: ScreenPoint): number {
    return clamp(1 - (p.d * this.R) / 900, 0.12, 1);
  }
}

/** `zoom`: scales about the projected origin, leaving the pan alone. */
export function zoomBy(cam: Camera, factor: number): void {
  cam.dist = clampDist(cam.dist * factor);
}

/**
 * Zooms keeping the point at (px, py), relative to the stage's top-left, in place.
 * Only the ratio actually applied moves the pan, so nothing drifts at a limit.
 */
export function zoomAbout(
  cam: Camera,
  factor: number,
  px: number,
  py: number,
  width: number,
  height: number,
): void {
  const ox = px - width / 2 - cam.tx;
  const oy = py - height / 2 - cam.ty;
  const next = clampDist(cam.dist * factor);
  const c = next / cam.dist;
  cam.dist = next;
  cam.tx -= ox * (c - 1);
  cam.ty -= oy * (c - 1);
}

/** The zoom factor of one wheel event, whatever unit its delta is in. */
export function wheelFactor(deltaY: number): number {
  return Math.exp(-deltaY * 0.0012);
}
