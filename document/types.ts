// Records of the measurement document and of the per-unit code histories.
import type { ComplexityTimeline } from './complexity.ts';

/** [unit index, lines added, lines deleted, unit's lines after the commit]. */
export type Change = [unit: number, add: number, del: number, tot: number];

/**
 * [unit index, unit's lines]: what the merges since the commit before left in a unit the commit
 * does not change itself (0: gone). Applied before the commit's changes.
 */
export type MergedState = [unit: number, tot: number];

/** [max cyclomatic complexity, mean rounded to one decimal, functions over 50 lines]. */
export type Triple = [max: number, mean: number, long: number];

/** Unit index in decimal -> triple; null (change form only) ends the unit's triple. */
export type ComplexityEntry = Record<string, Triple | null>;

/** Full form: every unit that has a triple at the commit, no nulls. */
export type FullComplexityEntry = Record<string, Triple>;

export type CommitKind = 'core' | 'tests' | 'docs' | 'tooling';

export interface Unit {
  id: string;
  area: string;
}

export interface Area {
  name: string;
  label: string;
  color: string;
  r: number;
  jitter: number;
  heads: number;
  L: number;
}

export interface Commit {
  h: string;
  t: string;
  s: string;
  /** One of the four kinds; readers colour any other value as tooling. */
  kind: string;
  files: number;
  add: number;
  del: number;
  cos: number;
  hunks: number;
  young: number;
  tc: number;
  msg: number;
  gap: number | null;
  changes: Change[];
  /** Absent in documents from before merges were carried, and when no merge changed a unit. */
  merged?: MergedState[];
}

export interface Signature {
  n: number;
  days: number;
  gap_median: number;
  gap_p90: number;
  gap_under10: number;
  gap_cv: number;
  hours: number[];
  daytime: number;
  hour_entropy: number;
  weekend: number;
  size_median: number;
  size_p90: number;
  files_median: number;
  tests_with_code: number;
  cosmetic: number;
  cosmetic_commits: number;
  young_churn: number;
  hunks_per_file: number;
  subject_median: number;
  body_share: number;
  body_median: number;
  dormant_share: number;
  touch_rate_median: number;
}

export interface Quality {
  repo: string;
  language: string;
  languages: Record<string, number>;
  files: number;
  sloc: number;
  fns: number;
  cc_median: number;
  cc_p90: number;
  cc_max: number;
  fnlen_median: number;
  fnlen_p90: number;
  fn_over_50: number;
  depth_median: number;
  depth_p90: number;
  file_lines_median: number;
  file_lines_p90: number;
  comment_ratio: number;
  unwrap_per_kloc: number | null;
  clone_per_kloc: number | null;
  dup_6line: number;
}

/** [rewriting commit index, lines of this commit it rewrote]. */
export type RewritePair = [j: number, n: number];

export interface Correction {
  repo: string;
  lines_added: number;
  lines_later_rewritten: number;
  rewrite_rate: number;
  median_survival_commits: number;
  rewritten_within_5: number;
  rewritten_within_20: number;
  commits_over_half_rewritten: number;
  self_correction_lag_median: number;
  added_by_commit: number[];
  rewritten_by: RewritePair[][];
}

export interface ValidationGroup {
  commits: number;
  lines_added: number;
  survival_pooled: number;
  survival_mean_per_commit: number;
  median_survival: number;
  loss_per_commit_exposure: number;
  mean_age: number;
  fix_commits_per_100_file_commits: number;
}

export interface Validation {
  repo: string;
  N: number;
  co: ValidationGroup | null;
  solo: ValidationGroup | null;
  test_commits: number;
  test_commits_with_code: number | null;
}

export interface Measurement {
  repo: string;
  units: Unit[];
  areas: Area[];
  commits: Commit[];
  signature: Signature;
  complexity: ComplexityEntry[];
  complexity_as_changes?: boolean;
  validation: Validation;
  quality: Quality;
  correction: Correction;
  /** Absent in documents made before it was recorded; readers may ignore it. */
  coverage?: Coverage;
}

/** How much of the window's changed text the units hold. */
export interface Coverage {
  /** Changed lines of every text file. */
  lines: number;
  /** Share of them in units. */
  counted: number;
  /** The largest kinds of file left out (an extension, or a name without one), largest first. */
  left_out: [kind: string, share: number][];
}

/** What every reader works on: records repaired, complexity as a per-unit timeline. */
export interface NormalisedMeasurement extends Omit<
  Measurement,
  'complexity' | 'complexity_as_changes'
> {
  complexity: ComplexityTimeline;
  complexity_as_changes: false;
}

// Code history of one unit.

/** [start, end, replacement]: lines start..end-1 of the previous text become the replacement. */
export type EditEntry = [start: number, end: number, replacement: string[]];

/** Run-length origin: [commit index, number of consecutive lines]. */
export type OriginRun = [commit: number, count: number];

/** Lines commit k deleted that stood after line `after` of the new text (0 = before the first). */
export interface RemovedGroup {
  after: number;
  lines: string[];
}

/** [name, first line, last line, cyclomatic complexity], lines 1-based inclusive. */
export type FunctionSpan = [name: string, first: number, last: number, cc: number];

interface SnapshotBody {
  k: number;
  origin: OriginRun[];
  added: number[];
  removed: RemovedGroup[];
  fns: FunctionSpan[];
}

export interface FullTextSnapshot extends SnapshotBody {
  lines: string[];
}

export interface EditSnapshot extends SnapshotBody {
  edit: EditEntry[];
}

export interface GoneSnapshot {
  k: number;
  gone: true;
}

export interface SkippedSnapshot {
  k: number;
  skipped: true;
}

export type Snapshot = FullTextSnapshot | EditSnapshot | GoneSnapshot | SkippedSnapshot;

export interface CodeHistory {
  path: string;
  snaps: Snapshot[];
}

/** A snapshot with its text spelled out; `lines` is absent without text, `origin` without runs. */
export interface ExpandedSnapshot {
  k: number;
  lines?: string[];
  origin?: number[];
  added?: number[];
  removed?: RemovedGroup[];
  fns?: FunctionSpan[];
  gone?: true;
  skipped?: true;
}

export interface ExpandedHistory {
  path: string;
  snaps: ExpandedSnapshot[];
}
