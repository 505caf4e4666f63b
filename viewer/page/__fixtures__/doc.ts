// Small documents for the panel builders' tests.
import type { PageCommit, PageDoc, PanelView, Signature, UnitStateLike } from '../types.ts';

export function commit(over: Partial<PageCommit> = {}): PageCommit {
  return {
    h: 'abc1234',
    t: '2026-08-28T10:00:00+02:00',
    s: 'a change',
    kind: 'core',
    files: 1,
    add: 10,
    del: 0,
    cos: 0,
    hunks: 1,
    tc: 0,
    gap: null,
    changes: [],
    ...over,
  };
}

export const AREAS = [
  { name: 'core', label: 'core', color: '#3a8ea0', r: 58 },
  { name: 'tests', label: 'tests', color: '#5a9a5c', r: 135 },
  { name: 'docs', label: 'docs', color: '#c9932e', r: 162 },
  { name: 'tooling', label: 'tooling', color: '#8c6f58', r: 186 },
];

export const SIGNATURE: Signature = {
  size_median: 13.5,
  size_p90: 120,
  files_median: 2,
  tests_with_code: 0.115,
  gap_median: 10.8,
  gap_p90: 193.9,
  gap_under10: 0.009,
  gap_cv: 1.84,
  hours: [0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 6, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1],
  daytime: 0.5,
  hour_entropy: 0.58,
  weekend: 0.1,
  cosmetic: 0.02,
  cosmetic_commits: 0.01,
  hunks_per_file: 1.5,
  subject_median: 54.5,
  body_share: 0.3,
  body_median: 120,
};

export function doc(over: Partial<PageDoc> = {}): PageDoc {
  return {
    repo: 'owner/name',
    units: [],
    areas: AREAS,
    commits: [commit()],
    signature: SIGNATURE,
    ...over,
  };
}

export function alive(entries: [number, number][]): Map<number, UnitStateLike> {
  return new Map(entries.map(([u, tot]) => [u, { tot, turb: 0, rip: 0, rate: 0 }]));
}

export function view(over: Partial<PanelView> = {}): PanelView {
  return {
    k: 0,
    commit: null,
    alive: new Map(),
    cxOf: () => null,
    beadColour: () => [1, 2, 3],
    ...over,
  };
}
