// What the panels see of a position. Folder orbits stand for many units, so with any folder orbit
// in the Scene the panels read the document's own units instead of the Scene's event.
import type { Commit, NormalisedMeasurement } from '../../document/types.ts';
import { complexityAt, unitStates, type UnitState } from '../model/unit-state.ts';
import type { Cx, PanelView, Rgb } from './types.ts';

export interface CommitEventLike {
  k: number;
  commit: Commit | null;
  alive: Map<number, UnitState>;
}

export interface SceneReadings {
  cxOf(unit: number): Cx | null;
  beadColor(commit: Commit): Rgb;
}

export function panelView(
  event: CommitEventLike,
  doc: Pick<NormalisedMeasurement, 'commits' | 'complexity'>,
  folderOrbits: number,
  scene: SceneReadings,
): PanelView {
  const beadColor = (c: unknown) => scene.beadColor(c as Commit);
  if (folderOrbits === 0) {
    return {
      k: event.k,
      commit: event.commit,
      alive: event.alive,
      cxOf: (u) => scene.cxOf(u),
      beadColor,
    };
  }
  return {
    k: event.k,
    commit: doc.commits[event.k - 1] ?? null,
    alive: unitStates(doc.commits, event.k),
    cxOf: (u) => complexityAt(doc.complexity, u, event.k),
    beadColor,
  };
}
