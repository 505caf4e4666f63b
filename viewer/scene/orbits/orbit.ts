import { idHash, seededRandom } from './seed.ts';

/** The animated state of one orbit; its resting shape is seeded from the unit id. */
export interface OrbitState {
  r: number;
  theta: number;
  z0: number;
  amp: number;
  phi: number;
  phi2: number;
  birth: number;
  death: number | null;
  pulse: number;
  pulseColor: readonly [number, number, number] | null;
}

/** What an orbit's shape reads of its unit's state; absent for a dying orbit. */
export interface OrbitUnitState {
  tot: number;
  turb: number;
  rip: number;
  rate: number;
}

export const FADE_IN_MS = 1500;
export const FADE_OUT_MS = 1200;
/** A dead orbit leaves the map this long after its death. */
export const REMOVE_AFTER_MS = 1300;

export function seedOrbit(
  id: string,
  area: { r: number; jitter: number },
  now: number,
): OrbitState {
  const draw = seededRandom(idHash(id));
  const u1 = draw();
  const u2 = draw();
  const u3 = draw();
  const u4 = draw();
  const u5 = draw();
  return {
    r: area.r + (u1 - 0.5) * 2 * area.jitter,
    theta: u2 * 2 * Math.PI,
    z0: (u3 - 0.5) * 18,
    amp: 11,
    phi: u4 * 2 * Math.PI,
    phi2: u5 * 2 * Math.PI,
    birth: now,
    death: null,
    pulse: 0,
    pulseColor: null,
  };
}

function easeOutCubic(t: number): number {
  return 1 - (1 - t) ** 3;
}

/**
 * 0..1: 1.5 s to come in, 1.2 s to go out after death. Births and deaths set by page events can
 * lie a little after the timestamp of the frame that draws them, so elapsed times start at 0.
 */
export function fadeOf(o: OrbitState, now: number): number {
  const grow = easeOutCubic(Math.min(1, Math.max(0, (now - o.birth) / FADE_IN_MS)));
  if (o.death === null) return grow;
  return grow * (1 - Math.min(1, Math.max(0, (now - o.death) / FADE_OUT_MS)));
}

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

/**
 * The world point of the trail at angle `angle`. Radius and height both scale with the fade,
 * so an orbit unfurls from the centre as it fades in and shrinks back as it fades out.
 */
export function trailPoint(
  o: OrbitState,
  angle: number,
  fade: number,
  s: OrbitUnitState | undefined,
  out: Vec3,
): Vec3 {
  const turb = s ? s.turb : 0;
  const rip = s ? s.rip : 0;
  const rho = o.r * fade;
  const w = o.amp * (1 + 2.2 * turb);
  const q = rip * 3 * Math.sin(9 * angle + o.phi2);
  out.x = rho * Math.cos(angle);
  out.y = (o.z0 + w * Math.sin(2 * angle + o.phi) + q) * fade;
  out.z = rho * Math.sin(angle);
  return out;
}

/** Advances the angle (unless `still`) by the unit's touch rate, and decays the pulse. */
export function advance(
  o: OrbitState,
  s: OrbitUnitState | undefined,
  dt: number,
  still: boolean,
): void {
  if (!still) {
    const rate = s ? s.rate : 0;
    o.theta += (0.05 + 2.6 * Math.min(1, rate / 0.5)) * dt;
  }
  o.pulse = Math.max(0, o.pulse - 0.7 * dt);
}

/** Flash strength of a change of `lines` lines in a commit of `total` changed lines. */
export function pulseStrength(lines: number, total: number): number {
  return 0.4 + 0.6 * Math.min(1, (2 * lines) / (total === 0 ? 1 : total));
}

/** Ribbon width factor from the lines in the unit. */
export function widthFactor(lines: number): number {
  return 0.7 + Math.log2(1 + lines) / 3.2;
}

/** Knot radius, CSS px, from the complexity level. */
export function knotRadius(level: number, dist: number): number {
  return (2 + 3.4 * level) * dist;
}

/** Halo radius around a knot whose peak complexity passes 10; 0 for none. */
export function haloRadius(kr: number, cc: number | undefined): number {
  return cc !== undefined && cc > 10 ? 1.6 * kr + 5 : 0;
}
