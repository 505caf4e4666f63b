// Times the viewer model on a synthetic history of 20,000 commits over 2,000 units.
// Run: node_modules/.bin/tsx scripts/bench-model.ts
import { performance } from 'node:perf_hooks';
import type { Area, Change, Commit, NormalisedMeasurement, Unit } from '../document/types.ts';
import { complexityTimeline } from '../document/complexity.ts';
import { group } from '../viewer/model/grouping.ts';
import { generator } from '../testkit/large-document.ts';
import { unitStates } from '../viewer/model/unit-state.ts';

const COMMITS = 20_000;
const UNITS = 2_000;

function syntheticDocument(): NormalisedMeasurement {
  const random = generator(7);
  const areaNames = ['core', 'api', 'tests', 'docs', 'tooling'];
  const areas = areaNames.map((name): Area => ({
    name,
    label: name,
    color: '#3a8ea0',
    r: 100,
    jitter: 10,
    heads: 1,
    L: 2,
  }));
  const units: Unit[] = Array.from({ length: UNITS }, (_, u) => {
    const area = areaNames[u % areaNames.length];
    return { id: `${area}/m${u % 17}/s${u % 5}/f${u}.rs`, area };
  });
  const tot = new Array<number>(UNITS).fill(0);
  const commits = Array.from({ length: COMMITS }, (_, i): Commit => {
    const touched = new Set<number>();
    // New units appear over the first half of the history, then edits spread over all of them.
    const reach = Math.min(UNITS, 1 + Math.floor((i / (COMMITS / 2)) * UNITS));
    const size = Math.min(reach, 1 + Math.floor(random() * 5));
    while (touched.size < size) touched.add(Math.floor(random() * reach));
    const changes = [...touched].map((u): Change => {
      if (tot[u] > 0 && random() < 0.02) {
        const del = tot[u];
        tot[u] = 0;
        return [u, 0, del, 0];
      }
      const add = Math.floor(random() * 40);
      const del = Math.floor(random() * Math.min(tot[u] + 1, 20));
      tot[u] = Math.max(0, tot[u] + add - del);
      return [u, add, del, tot[u]];
    });
    return {
      h: (i % 0xfffffff).toString(16).padStart(7, '0'),
      t: '2024-01-01T00:00:00Z',
      s: `commit ${i}`,
      kind: 'core',
      files: changes.length,
      add: changes.reduce((sum, c) => sum + c[1], 0),
      del: changes.reduce((sum, c) => sum + c[2], 0),
      cos: 0,
      hunks: changes.length + Math.floor(random() * 4),
      young: 0,
      tc: 0,
      msg: 0,
      gap: i === 0 ? null : 10,
      changes,
    };
  });
  const complexity = complexityTimeline([], false, commits.length, units.length);
  return { units, areas, commits, complexity } as unknown as NormalisedMeasurement;
}

function median(samples: number[]): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function time(runs: number, work: () => unknown): number {
  work(); // warm-up, so the figure is the steady state seen while playing
  const samples: number[] = [];
  for (let r = 0; r < runs; r++) {
    const start = performance.now();
    work();
    samples.push(performance.now() - start);
  }
  return median(samples);
}

const doc = syntheticDocument();
const changes = doc.commits.reduce((sum, c) => sum + c.changes.length, 0);
console.log(`synthetic document: ${COMMITS} commits, ${UNITS} units, ${changes} changes`);
console.log(
  `unitStates at k = N: ${time(21, () => unitStates(doc.commits, COMMITS)).toFixed(2)} ms (median of 21)`,
);
console.log(
  `group with cap 100:  ${time(9, () => group(doc, 100, new Set())).toFixed(2)} ms (median of 9)`,
);
