// A synthetic measurement of a long history, well-formed in every field, for load and frame
// benchmarks and the browser test of long documents. Deterministic: the same sizes give the
// same document.
import type {
  Area,
  Change,
  Commit,
  ComplexityEntry,
  Measurement,
  RewritePair,
  Unit,
} from '../document/types.ts';

/** The areas producers write, with their colours, radii and spreads. */
export const AREAS: Area[] = [
  { name: 'core', label: 'core', color: '#3a8ea0', r: 58, jitter: 22, heads: 2, L: 2.4 },
  { name: 'api', label: 'api', color: '#4a6fc4', r: 100, jitter: 12, heads: 2, L: 2.2 },
  { name: 'tests', label: 'tests', color: '#5a9a5c', r: 135, jitter: 10, heads: 1, L: 1.9 },
  { name: 'docs', label: 'docs', color: '#c9932e', r: 162, jitter: 12, heads: 1, L: 1.7 },
  { name: 'tooling', label: 'tooling', color: '#8c6f58', r: 186, jitter: 8, heads: 1, L: 1.4 },
];
// Share of units per area, in the order above.
const AREA_SHARES = [0.45, 0.2, 0.2, 0.08, 0.07];
const START = Date.parse('2024-01-01T09:00:00+02:00');
const OFFSET_MINUTES = 120;

/** Deterministic 32-bit generator, so every run draws the same numbers. */
export function generator(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

function areaOf(u: number): string {
  let at = ((u * 0.6180339887) % 1) + 1e-9;
  for (let a = 0; a < AREAS.length; a++) {
    at -= AREA_SHARES[a];
    if (at <= 0) return AREAS[a].name;
  }
  return 'core';
}

function unitOf(u: number): Unit {
  const area = areaOf(u);
  const ext = area === 'docs' ? 'md' : area === 'tooling' ? 'toml' : 'rs';
  const top = area === 'core' ? 'src' : area === 'api' ? 'api' : area;
  return { id: `${top}/m${u % 23}/s${u % 7}/f${u}.${ext}`, area };
}

/** "2024-01-01T09:00:00+02:00" for an instant, in the fixed author offset. */
function stampOf(ms: number): string {
  const local = new Date(ms + OFFSET_MINUTES * 60000).toISOString().slice(0, 19);
  return `${local}+02:00`;
}

export function largeDocument(commitCount: number, unitCount: number, seed = 7): Measurement {
  const random = generator(seed);
  const units: Unit[] = [];
  const tot = new Array<number>(unitCount).fill(0);
  const commits: Commit[] = [];
  const complexity: ComplexityEntry[] = [];
  const added: number[] = [];
  const rewritten: RewritePair[][] = [];
  const hours = new Array<number>(24).fill(0);
  let time = START;
  for (let i = 0; i < commitCount; i++) {
    // New units arrive over the first 60 % of the history; later commits edit existing ones.
    const due = Math.min(unitCount, Math.ceil(((i + 1) / (commitCount * 0.6)) * unitCount));
    const touched = new Set<number>();
    while (units.length < due && touched.size < 40) {
      touched.add(units.length);
      units.push(unitOf(units.length));
    }
    const edits = 1 + Math.floor(random() * 5);
    for (let e = 0; e < edits && units.length > 0; e++) {
      touched.add(Math.floor(random() * units.length));
    }
    const entry: ComplexityEntry = {};
    const changes = [...touched]
      .sort((a, b) => a - b)
      .map((u): Change => {
        if (tot[u] > 0 && random() < 0.01) {
          const del = tot[u];
          tot[u] = 0;
          if (units[u].id.endsWith('.rs')) entry[String(u)] = null;
          return [u, 0, del, 0];
        }
        const add = 1 + Math.floor(random() * 40);
        const del = Math.floor(random() * Math.min(tot[u] + 1, 25));
        tot[u] = Math.max(0, tot[u] + add - del);
        if (units[u].id.endsWith('.rs') && random() < 0.6) {
          const max = 1 + Math.floor(random() * 30);
          entry[String(u)] = [max, Math.round((1 + random() * 6) * 10) / 10, max > 20 ? 1 : 0];
        }
        return [u, add, del, tot[u]];
      });
    const add = changes.reduce((s, c) => s + c[1], 0);
    const del = changes.reduce((s, c) => s + c[2], 0);
    const gap = i === 0 ? null : Math.round(random() ** 3 * 600 * 60) / 60;
    time += (gap ?? 0) * 60000;
    const t = stampOf(time);
    hours[Number(t.slice(11, 13))]++;
    const tests = changes.some(([u]) => units[u].area === 'tests');
    const code = changes.some(([u]) => units[u].area === 'core' || units[u].area === 'api');
    commits.push({
      h: (0x1000000 + i).toString(16).slice(-7),
      t,
      s: `Change ${i + 1}: ${units[changes[0]?.[0] ?? 0]?.id ?? 'nothing'}`,
      kind: code ? 'core' : tests ? 'tests' : 'tooling',
      files: changes.length,
      add,
      del,
      cos: Math.floor(random() * 3),
      hunks: changes.length + Math.floor(random() * 4),
      young: 0,
      tc: tests && code ? 1 : 0,
      msg: random() < 0.3 ? 80 : 0,
      gap,
      changes,
    });
    complexity.push(entry);
    added.push(add);
    rewritten.push([]);
  }
  // Some of what each commit added is rewritten a few commits later.
  for (let i = 0; i < commitCount; i++) {
    const later = i + 1 + Math.floor(random() * 30);
    if (later < commitCount && added[i] > 0 && random() < 0.4) {
      rewritten[i].push([later, 1 + Math.floor(random() * added[i])]);
    }
  }
  const repo = `synthetic/large-${commitCount}`;
  return {
    repo,
    units,
    areas: AREAS,
    commits,
    signature: {
      n: commitCount,
      days: Math.ceil((time - START) / 86_400_000),
      gap_median: 12.5,
      gap_p90: 240,
      gap_under10: 0.45,
      gap_cv: 2.1,
      hours,
      daytime: 0.6,
      hour_entropy: 0.8,
      weekend: 0.28,
      size_median: 30,
      size_p90: 90,
      files_median: 3,
      tests_with_code: 0.3,
      cosmetic: 0.02,
      cosmetic_commits: 0.01,
      young_churn: 0.1,
      hunks_per_file: 1.4,
      subject_median: 30,
      body_share: 0.3,
      body_median: 80,
      dormant_share: 0.8,
      touch_rate_median: 0.05,
    },
    complexity,
    complexity_as_changes: true,
    validation: {
      repo,
      N: commitCount,
      co: null,
      solo: null,
      test_commits: 0,
      test_commits_with_code: null,
    },
    quality: {
      repo: `large-${commitCount}`,
      language: 'rust',
      languages: { rust: 1000 },
      files: unitCount,
      sloc: 1000,
      fns: 100,
      cc_median: 2,
      cc_p90: 8,
      cc_max: 30,
      fnlen_median: 10,
      fnlen_p90: 40,
      fn_over_50: 0.02,
      depth_median: 2,
      depth_p90: 4,
      file_lines_median: 100,
      file_lines_p90: 400,
      comment_ratio: 0.1,
      unwrap_per_kloc: 1,
      clone_per_kloc: 1,
      dup_6line: 0.01,
    },
    correction: {
      repo: `large-${commitCount}`,
      lines_added: added.reduce((s, a) => s + a, 0),
      lines_later_rewritten: rewritten.flat().reduce((s, [, n]) => s + n, 0),
      rewrite_rate: 0.2,
      median_survival_commits: 10,
      rewritten_within_5: 0.2,
      rewritten_within_20: 0.6,
      commits_over_half_rewritten: 0.1,
      self_correction_lag_median: 10,
      added_by_commit: added,
      rewritten_by: rewritten,
    },
  };
}
