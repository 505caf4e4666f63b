// What the panels see of a position. Folder orbits stand for many units, so with any folder orbit
// in the Scene the panels read the document's own units instead of the Scene's event.
import type { Commit, NormalisedMeasurement } from '../../document/types.ts';
import { complexityAt, UnitStateWalker, type UnitState } from '../model/unit-state.ts';
import type { Cx, PanelView, Rgb } from './types.ts';

export interface CommitEventLike {
  k: number;
  commit: Commit | null;
  alive: Map<number, UnitState>;
}

export interface SceneReadings {
  cxOf(unit: number): Cx | null;
  beadColour(commit: Commit): Rgb;
}

// One walker per document: the panels follow playback a few commits a frame.
const walkers = new WeakMap<readonly Commit[], UnitStateWalker>();

function ownAlive(commits: readonly Commit[], k: number): Map<number, UnitState> {
  let walker = walkers.get(commits);
  if (!walker) walkers.set(commits, (walker = new UnitStateWalker(commits)));
  return walker.at(k);
}

export function panelView(
  event: CommitEventLike,
  doc: Pick<NormalisedMeasurement, 'commits' | 'complexity'>,
  folderOrbits: number,
  scene: SceneReadings,
): PanelView {
  const beadColour = (c: unknown) => scene.beadColour(c as Commit);
  if (folderOrbits === 0) {
    return {
      k: event.k,
      commit: event.commit,
      alive: event.alive,
      cxOf: (u) => scene.cxOf(u),
      beadColour,
    };
  }
  return {
    k: event.k,
    commit: doc.commits[event.k - 1] ?? null,
    alive: ownAlive(doc.commits, event.k),
    cxOf: (u) => complexityAt(doc.complexity, u, event.k),
    beadColour,
  };
}
