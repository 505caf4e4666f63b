// The slices of the document, the unit state and the Scene that the page shell reads. They are
// structural, so the model's and the Scene's own types fit them without adapters.

export type Rgb = readonly [number, number, number] | readonly number[];

export interface PageCommit {
  h: string;
  t: string;
  s: string;
  kind: string;
  files: number;
  add: number;
  del: number;
  cos: number;
  hunks: number;
  tc: number;
  gap: number | null;
  changes: readonly (readonly number[])[];
}

export interface PageArea {
  name: string;
  label: string;
  color: string;
  r: number;
}

export interface PageUnit {
  id: string;
  area: string;
}

export interface Signature {
  size_median: number;
  size_p90: number;
  files_median: number;
  tests_with_code: number;
  gap_median: number;
  gap_p90: number;
  gap_under10: number;
  gap_cv: number;
  hours: readonly number[];
  daytime: number;
  hour_entropy: number;
  weekend: number;
  cosmetic: number;
  cosmetic_commits: number;
  hunks_per_file: number;
  subject_median: number;
  body_share: number;
  body_median: number;
}

export interface PageDoc {
  repo: string;
  units: readonly PageUnit[];
  areas: readonly PageArea[];
  commits: readonly PageCommit[];
  signature: Signature;
}

export interface UnitStateLike {
  tot: number;
  turb: number;
  rip: number;
  rate: number;
}

export type AliveMap = ReadonlyMap<number, UnitStateLike>;

export interface Cx {
  max: number;
  mean: number;
  long: number;
}

/** What the panels see of the position: always in the document's own units. */
export interface PanelView {
  k: number;
  commit: PageCommit | null;
  alive: AliveMap;
  cxOf: (unit: number) => Cx | null;
  beadColor: (commit: PageCommit) => Rgb;
}

export interface Partner {
  id: string;
  times: number;
}

export interface HeldInfo {
  unit: number;
  pinned: boolean;
  id: string;
  area: string;
  lines: number;
  rate: number;
  rework: number;
  cc: Cx | null;
  x: number;
  y: number;
  partners: readonly Partner[];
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
