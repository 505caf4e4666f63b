// The geometry figure of the Read tab: a helical time axis with its beads and day ticks, inside
// three orbits. Drawn once at build time from fixed numbers.

const CX = 150;
const ORBITS = [
  { cls: 'o far', rx: 126, top: 49, bottom: 160 },
  { cls: 'o mid', rx: 92, top: 67, bottom: 143 },
  { cls: 'o flat', rx: 58, top: 76, bottom: 122 },
];
const ORBIT_SEGMENTS = 96;
const HELIX_RADIUS = 23;
const HELIX_FLATTEN = 9.2;
const BEADS_PER_TURN = 8;
const AXIS_BOTTOM = 166.8;
const AXIS_TOP = 31.2;
const BEAD_HEIGHTS = [1.2, 2.2, 3.2, 1.7, 2.7];
const BEAD_ASPECT = 0.8;
/** Sixteen beads in a burst, one pause, then an ordinary pace. */
const BURST = { beads: 16, step: 3.37 };
const PAUSE = 17.5;
const PACE = 8.44;
const BEADS = 25;
/** The first beads of a new day (0-based): the 5th, 17th and 18th. */
const NEW_DAY = [4, 16, 17];
const TICK = { length: 9, gap: 6 };

export const FIGURE_TITLE =
  'A helical time axis carrying one bead per commit, tight where the commits came quickly and open across a pause, surrounded by concentric orbits with a vertical sine perturbation.';

const f = (n: number) => String(Math.round(n * 100) / 100);

/** An orbit's 96-segment closed curve: an ellipse with a small sine wave, fitted to its span. */
export function orbitPoints(rx: number, top: number, bottom: number): [number, number][] {
  const angles = Array.from(
    { length: ORBIT_SEGMENTS },
    (_, i) => (i / ORBIT_SEGMENTS) * 2 * Math.PI,
  );
  const raw = angles.map((a) => Math.sin(a) + 0.07 * Math.sin(7 * a));
  const lo = Math.min(...raw);
  const hi = Math.max(...raw);
  return angles.map((a, i) => [
    CX + rx * Math.cos(a),
    top + ((raw[i] - lo) / (hi - lo)) * (bottom - top),
  ]);
}

/** Distance of each bead along the axis from its bottom end. */
export function beadDistances(): number[] {
  const out: number[] = [];
  let s = 0;
  for (let i = 0; i < BEADS; i += 1) {
    if (i > 0) s += i < BURST.beads ? BURST.step : i === BURST.beads ? PAUSE : PACE;
    out.push(s);
  }
  return out;
}

/** The axis height of bead distances scaled so the coil runs from its bottom end to its top. */
function axisY(s: number, total: number): number {
  return AXIS_BOTTOM - (s / total) * (AXIS_BOTTOM - AXIS_TOP);
}

function helixPoint(turn: number, y: number): [number, number] {
  const a = (turn / BEADS_PER_TURN) * 2 * Math.PI;
  return [CX + HELIX_RADIUS * Math.sin(a), y + HELIX_FLATTEN * Math.cos(a)];
}

export function geometryFigure(): string {
  const distances = beadDistances();
  const total = distances[distances.length - 1];
  const beads = distances.map((s, i) => helixPoint(i, axisY(s, total)));

  const orbits = ORBITS.map(({ cls, rx, top, bottom }) => {
    const points = orbitPoints(rx, top, bottom)
      .map(([x, y]) => `${f(x)},${f(y)}`)
      .join(' ');
    return `<polygon class="${cls}" points="${points}"/>`;
  });

  // The coil between beads: turn and height interpolated, eight steps per bead.
  const coil: string[] = [];
  for (let i = 0; i < BEADS - 1; i += 1) {
    for (let j = 0; j < 8; j += 1) {
      const t = j / 8;
      const y = axisY(distances[i] + t * (distances[i + 1] - distances[i]), total);
      const [x, yy] = helixPoint(i + t, y);
      coil.push(`${f(x)},${f(yy)}`);
    }
  }
  const [lx, ly] = beads[BEADS - 1];
  coil.push(`${f(lx)},${f(ly)}`);

  const ticks = NEW_DAY.map((i) => {
    const [x, y] = beads[i];
    const end = x - TICK.gap;
    return `<line class="tick" x1="${f(end - TICK.length)}" y1="${f(y)}" x2="${f(end)}" y2="${f(y)}"/>`;
  });

  const beadShapes = beads.map(([x, y], i) => {
    const ry = BEAD_HEIGHTS[i % BEAD_HEIGHTS.length];
    return `<ellipse class="bead" cx="${f(x)}" cy="${f(y)}" rx="${f(ry * BEAD_ASPECT)}" ry="${f(ry)}"/>`;
  });

  return (
    `<svg viewBox="0 0 300 190" role="img" aria-labelledby="geometry-title">` +
    `<title id="geometry-title">${FIGURE_TITLE}</title>` +
    orbits.join('') +
    `<polyline class="ax" points="${coil.join(' ')}"/>` +
    ticks.join('') +
    beadShapes.join('') +
    `</svg>`
  );
}
