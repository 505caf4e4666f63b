// The controls record: the range of the human-written control repositories for each value the
// Code tab judges. The page build makes it from the control documents; every page parses it back.
import type { ComplexityTimeline } from '../../../document/complexity.ts';
import { complexityTrend, overLimitSeries } from '../../model/unit-state.ts';
import { figure, record } from '../figures.ts';
import type { Range } from '../format.ts';

export const QUALITY_KEYS = [
  'fnlen_p90',
  'fn_over_50',
  'depth_p90',
  'file_lines_p90',
  'dup_6line',
  'comment_ratio',
] as const;

export type QualityKey = (typeof QUALITY_KEYS)[number];

export type ControlsRecord = Partial<Record<QualityKey | 'cc_trend', Range>> & {
  /** The controls' short names, for the tab's note on what it compares against. */
  names?: string[];
  /** The commits every control covers: the fewest any of them has. */
  commits?: number;
  /** Per commit index, the range of the controls' shares of files over the limit. */
  overBand?: (Range | null)[];
};

/** What the record is made from: a control's quality figures and its complexity. */
export interface ControlReading {
  name: string;
  quality: unknown;
  complexity: ComplexityTimeline;
}

function spanOf(values: readonly (number | null)[]): Range | null {
  let low = Infinity;
  let high = -Infinity;
  for (const v of values) {
    if (v === null) continue;
    if (v < low) low = v;
    if (v > high) high = v;
  }
  return low <= high ? [low, high] : null;
}

/**
 * The band of the over-limit shares: entry i spans the shares the controls have at commit i.
 * A control with no share at i (no parsed file yet, or a shorter history) is left out of that
 * entry; an index where no control has a share gets null, so the band has a gap there.
 */
export function overBand(series: readonly (readonly (number | null)[])[]): (Range | null)[] {
  const length = Math.max(0, ...series.map((s) => s.length));
  return Array.from({ length }, (_, i) => spanOf(series.map((s) => s[i] ?? null)));
}

/** The record from the control documents; a key none of them has a value for is left out. */
export function controlsRecord(controls: readonly ControlReading[]): ControlsRecord {
  const out: ControlsRecord = { names: controls.map((c) => c.name) };
  const fewest = Math.min(...controls.map((c) => c.complexity.length));
  if (fewest > 0 && Number.isFinite(fewest)) out.commits = fewest;
  for (const key of QUALITY_KEYS) {
    const span = spanOf(controls.map((c) => figure(record(c.quality)[key])));
    if (span) out[key] = span;
  }
  const trend = spanOf(controls.map((c) => complexityTrend(c.complexity)?.change ?? null));
  if (trend) out.cc_trend = trend;
  const band = overBand(controls.map((c) => overLimitSeries(c.complexity)));
  if (band.length > 0) out.overBand = band;
  return out;
}

/** A well-formed [low, high] pair of finite numbers, or null. */
export function rangeOf(value: unknown): Range | null {
  if (!Array.isArray(value) || value.length !== 2) return null;
  const low = figure(value[0]);
  const high = figure(value[1]);
  return low !== null && high !== null && low <= high ? [low, high] : null;
}

/** The record as a page reads it from its attribute; anything malformed is dropped, not thrown. */
export function parseControls(text: string | null | undefined): ControlsRecord {
  let value: unknown;
  try {
    value = JSON.parse(text ?? '');
  } catch {
    return {};
  }
  const raw = record(value);
  const out: ControlsRecord = {};
  for (const key of [...QUALITY_KEYS, 'cc_trend'] as const) {
    const span = rangeOf(raw[key]);
    if (span) out[key] = span;
  }
  if (Array.isArray(raw.names)) {
    out.names = raw.names.filter((name): name is string => typeof name === 'string');
  }
  const commits = figure(raw.commits);
  if (commits !== null && Number.isInteger(commits) && commits > 0) out.commits = commits;
  if (Array.isArray(raw.overBand)) out.overBand = raw.overBand.map(rangeOf);
  return out;
}
