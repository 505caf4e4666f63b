import { expect, test, vi } from 'vitest';
import { complexityTimeline } from '../../document/complexity.ts';
import type { Commit, FullComplexityEntry } from '../../document/types.ts';
import { panelView } from './panel-view.ts';

const commit = (changes: [number, number, number, number][]): Commit =>
  ({
    h: 'h',
    t: '2026-01-01T00:00:00Z',
    s: 's',
    kind: 'core',
    files: changes.length,
    add: 1,
    del: 0,
    cos: 0,
    hunks: 1,
    young: 0,
    tc: 0,
    msg: 0,
    gap: null,
    changes,
  }) as Commit;

// Units 0 and 1 live in one folder orbit (0) of the Scene; unit 2 is orbit 1.
const entries: FullComplexityEntry[] = [{ '0': [4, 2, 0] }, { '0': [6, 2.5, 1], '2': [1, 1, 0] }];
const complexity = complexityTimeline(entries, false, 2, 3);
const doc = {
  commits: [
    commit([
      [0, 5, 0, 5],
      [1, 7, 0, 7],
    ]),
    commit([[2, 3, 0, 3]]),
  ],
  complexity,
};
const sceneEvent = {
  k: 2,
  commit: commit([[1, 3, 0, 3]]),
  alive: new Map([
    [0, { tot: 12, turb: 0, rip: 0, rate: 0.05 }],
    [1, { tot: 3, turb: 0, rip: 0, rate: 0.05 }],
  ]),
};
const scene = {
  cxOf: vi.fn(() => ({ max: 99, mean: 9, long: 9 })),
  beadColour: vi.fn(() => [1, 2, 3]),
};

test('with folder orbits the panels read the document’s own units', () => {
  const view = panelView(sceneEvent, doc, 1, scene);
  expect(view.commit).toBe(doc.commits[1]);
  expect([...view.alive.keys()]).toEqual([0, 1, 2]);
  expect(view.alive.get(1)!.tot).toBe(7);
  expect(view.cxOf(0)).toEqual({ max: 6, mean: 2.5, long: 1 });
  expect(view.cxOf(1)).toBeNull();
  expect(view.beadColour(doc.commits[0])).toEqual([1, 2, 3]);
});

test('without folder orbits the Scene’s event and readings serve', () => {
  const view = panelView(sceneEvent, doc, 0, scene);
  expect(view.commit).toBe(sceneEvent.commit);
  expect(view.alive).toBe(sceneEvent.alive);
  expect(view.cxOf(0)).toEqual({ max: 99, mean: 9, long: 9 });
});
