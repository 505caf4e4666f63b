// Area colours at a clear distance from each other. Producers pick colours from short lists, and
// two of a list can land on one repository looking alike (two blues, two greens). Distances are
// measured in OKLab, where equal steps look equally far apart; the colours are read on the light
// and the dark paper alike, so the spare colours sit at mid lightness, clear of both.
import type { Area } from './types.ts';

/** Closer than this (OKLab distance) two areas are hard to tell apart. */
export const MIN_DISTANCE = 0.1;

/**
 * Colours for an area that needs another one, tried in this order. Picked in OKLab at lightness
 * 0.45 to 0.76: each at least MIN_DISTANCE from the others and from the colours of core, tests,
 * docs and tooling as producers write them.
 */
export const SPARE_COLOURS = [
  '#c1587d',
  '#6079d3',
  '#9f63b9',
  '#9f3960',
  '#a14206',
  '#3c740d',
  '#2063b0',
  '#714ca6',
  '#1f7265',
  '#e87782',
  '#37a8ec',
  '#9690f1',
  '#ce7cc8',
  '#3bb5a1',
  '#675317',
  '#a6be4e',
];

type Lab = readonly [number, number, number];

const HEX = /^#[0-9a-f]{6}$/i;

function linear(channel: number): number {
  const c = channel / 255;
  return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** The colour in OKLab, or null for anything but "#" and six hex digits. */
export function oklab(hex: string): Lab | null {
  if (!HEX.test(hex)) return null;
  const [r, g, b] = [1, 3, 5].map((i) => linear(parseInt(hex.slice(i, i + 2), 16)));
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  ];
}

const distance = (a: Lab, b: Lab) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);

const clearOf = (lab: Lab, kept: readonly Lab[]) =>
  kept.every((k) => distance(lab, k) >= MIN_DISTANCE);

/**
 * The areas with every colour at least MIN_DISTANCE from the others. First every area whose own
 * colour is clear of those kept so far keeps it, the first area and the named kinds (tests, docs,
 * tooling, the Scene's kind colours) before the rest; then each area left takes the first spare
 * colour clear of all kept, or keeps its own when none is. Unreadable colours are left alone.
 */
export function spreadAreaColours(areas: readonly Area[]): Area[] {
  const kinds = new Set(['tests', 'docs', 'tooling']);
  const first = (area: Area, i: number) => i === 0 || kinds.has(area.name);
  const order = [
    ...areas.map((area, i) => ({ area, i })).filter((e) => first(e.area, e.i)),
    ...areas.map((area, i) => ({ area, i })).filter((e) => !first(e.area, e.i)),
  ];
  const kept: Lab[] = [];
  const crowded: typeof order = [];
  for (const entry of order) {
    const lab = oklab(entry.area.color);
    if (!lab) continue;
    if (clearOf(lab, kept)) kept.push(lab);
    else crowded.push(entry);
  }
  const out = [...areas];
  for (const { area, i } of crowded) {
    const spare = SPARE_COLOURS.find((c) => clearOf(oklab(c)!, kept));
    kept.push(oklab(spare ?? area.color)!);
    if (spare) out[i] = { ...area, color: spare };
  }
  return out;
}
