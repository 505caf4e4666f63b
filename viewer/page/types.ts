// The slices of the document, the unit state and the Scene that the page shell reads. They are
// structural, so the model's and the Scene's own types fit them without adapters.

import type { Area, Commit, Signature as DocSignature, Unit } from '../../document/types.ts';
import type { ComplexityFigures, UnitState } from '../model/unit-state.ts';

export type Rgb = readonly [number, number, number] | readonly number[];

export type PageCommit = Pick<
  Commit,
  'h' | 't' | 's' | 'kind' | 'files' | 'add' | 'del' | 'cos' | 'hunks' | 'tc' | 'gap'
> & { changes: readonly (readonly number[])[] };

export type PageArea = Pick<Area, 'name' | 'label' | 'color' | 'r'>;

export type PageUnit = Unit;

export type Signature = Pick<
  DocSignature,
  | 'size_median'
  | 'size_p90'
  | 'files_median'
  | 'tests_with_code'
  | 'gap_median'
  | 'gap_p90'
  | 'gap_under10'
  | 'gap_cv'
  | 'hours'
  | 'daytime'
  | 'hour_entropy'
  | 'weekend'
  | 'cosmetic'
  | 'cosmetic_commits'
  | 'hunks_per_file'
  | 'subject_median'
  | 'body_share'
  | 'body_median'
>;

export interface PageDoc {
  repo: string;
  units: readonly PageUnit[];
  areas: readonly PageArea[];
  commits: readonly PageCommit[];
  signature: Signature;
}

export type UnitStateLike = UnitState;

export type AliveMap = ReadonlyMap<number, UnitStateLike>;

export type Cx = ComplexityFigures;

/** What the panels see of the position: always in the document's own units. */
export interface PanelView {
  k: number;
  commit: PageCommit | null;
  alive: AliveMap;
  cxOf: (unit: number) => Cx | null;
  beadColour: (commit: PageCommit) => Rgb;
}

export type { HeldInfo } from '../scene/scene.ts';

export interface Partner {
  id: string;
  times: number;
}

export interface OrbitLike {
  id: string;
  area: string;
  files: readonly number[];
  folder: string | null;
}

export function rgb(c: Rgb): string {
  return `rgb(${c[0]}, ${c[1]}, ${c[2]})`;
}
