import type { Area, Commit, NormalisedMeasurement } from '../../document/types.ts';
import {
  beadColour,
  complexityAt,
  firstTouches,
  kindColours,
  rewriteShare,
  UnitStateWalker,
  type ComplexityFigures,
  type UnitState,
} from '../model/unit-state.ts';
import { hexToRgb, type RGB } from './colour.ts';
import { seedOrbit, type OrbitState } from './orbits/orbit.ts';
import { partnersOf, type Partner } from './pointing/partners.ts';
import {
  axialPositions,
  beadTable,
  commitTimes,
  dayTicks,
  timeOffsetMinutes,
} from './axis/timeline.ts';
import { historyClock } from './playback.ts';

/** The fields of a (possibly grouped) document that the scene reads. */
export type SceneDocument = Pick<
  NormalisedMeasurement,
  'units' | 'areas' | 'commits' | 'signature' | 'complexity' | 'correction'
>;

/** Sent after every change of position, also when k did not change. */
export interface CommitEvent {
  k: number;
  commit: Commit | null;
  alive: Map<number, UnitState>;
}

/** The held unit's numbers, sent every frame while a unit is held. */
export interface HeldInfo {
  unit: number;
  pinned: boolean;
  id: string;
  area: string;
  lines: number;
  rate: number;
  rework: number;
  cc: ComplexityFigures | null;
  x: number;
  y: number;
  partners: { id: string; times: number }[];
}

export interface AreaEntry {
  area: Area;
  rgb: RGB;
}

/** The units a hovered commit changed, or the fresh orbits of a regrouping until `until`. */
export interface HighlightSet {
  commit: number;
  units: Set<number>;
  until?: number;
}

/** What the page's pointer and playback change between frames. */
export interface ViewState {
  k: number;
  alive: Map<number, UnitState>;
  playing: boolean;
  speed: number;
  hover: number | null;
  hoverSet: HighlightSet | null;
  acc: number;
}

const FALLBACK_RGB: RGB = [128, 128, 128];

/** Everything the scene derives from a document; rebuilt whole when the document changes. */
export interface DocumentTables {
  areaTable: Map<string, AreaEntry>;
  kinds: ReturnType<typeof kindColours>;
  testsColour: RGB;
  units: SceneDocument['units'];
  commits: Commit[];
  walker: UnitStateWalker;
  complexity: SceneDocument['complexity'];
  correction: SceneDocument['correction'];
  hours: SceneDocument['signature']['hours'];
  axial: Float64Array;
  firstTouch: ReturnType<typeof firstTouches>;
  beadColours: RGB[];
  beadShapes: ReturnType<typeof beadTable>;
  /** Each unit's area, with the first area for a unit whose area is unknown. */
  unitAreas: AreaEntry[];
  clockOfHistory: Float64Array;
  ticks: ReturnType<typeof dayTicks>;
}

export function documentTables(doc: SceneDocument): DocumentTables {
  const areaTable = new Map<string, AreaEntry>();
  for (const area of doc.areas) {
    areaTable.set(area.name, { area, rgb: hexToRgb(area.color) ?? FALLBACK_RGB });
  }
  const firstArea = areaTable.get(doc.areas[0]?.name)!;
  const kinds = kindColours(doc.areas);
  const commits = doc.commits;
  const axial = axialPositions(commits);
  const times = commitTimes(commits);
  return {
    areaTable,
    kinds,
    testsColour: areaTable.get('tests')?.rgb ?? kinds.tests,
    units: doc.units,
    commits,
    walker: new UnitStateWalker(commits),
    complexity: doc.complexity,
    correction: doc.correction,
    hours: doc.signature.hours,
    axial,
    firstTouch: firstTouches(commits, doc.units.length),
    beadColours: commits.map((c) => beadColour(c, kinds)),
    beadShapes: beadTable(commits),
    unitAreas: doc.units.map((u) => areaTable.get(u.area) ?? firstArea),
    clockOfHistory: historyClock(times),
    ticks: dayTicks(times, axial, commits.length > 0 ? timeOffsetMinutes(commits[0].t) : 0),
  };
}

/**
 * The scene's one state: the document's tables, the caches over them (kept for the position they
 * were computed at), the live orbits and their trail samples, and the view.
 */
export class SceneState {
  tables!: DocumentTables;
  readonly N: number;
  readonly orbits = new Map<number, OrbitState>();
  readonly samples = new Map<number, Float64Array>();
  readonly heads = new Map<number, { x: number; y: number }>();
  hidden = new Set<string>();
  readonly view: ViewState = {
    k: 0,
    alive: new Map(),
    playing: true,
    speed: 1,
    hover: null,
    hoverSet: null,
    acc: 0,
  };
  private shares = new Float64Array(0);
  private sharesK = -1;
  private cxK = -1;
  private cxCache: (ComplexityFigures | null | undefined)[] = [];
  private partnerCache: { u: number; k: number; list: Partner[] } | null = null;

  constructor(doc: SceneDocument) {
    this.load(doc);
    this.N = doc.commits.length;
  }

  /** Takes in a document's tables and forgets every cache over the previous ones. */
  load(doc: SceneDocument): void {
    this.tables = documentTables(doc);
    this.shares = new Float64Array(doc.commits.length);
    this.sharesK = -1;
    this.cxK = -1;
    this.cxCache = [];
    this.forgetPartners();
  }

  /** Partner lists leave out hidden areas, so they must be recounted when those change. */
  forgetPartners(): void {
    this.partnerCache = null;
  }

  isAlive = (u: number): boolean => this.view.alive.has(u);

  isHidden = (u: number): boolean => {
    const unit = this.tables.units[u];
    return unit !== undefined && this.hidden.has(unit.area);
  };

  partnersFor(u: number): Partner[] {
    const k = this.view.k;
    const cache = this.partnerCache;
    if (cache && cache.u === u && cache.k === k) return cache.list;
    const list = partnersOf(this.tables.commits, u, k, (p) => this.isAlive(p) && !this.isHidden(p));
    this.partnerCache = { u, k, list };
    return list;
  }

  cxOf = (u: number): ComplexityFigures | null => {
    if (this.cxK !== this.view.k) {
      this.cxK = this.view.k;
      this.cxCache = [];
    }
    let cx = this.cxCache[u];
    if (cx === undefined) {
      cx = complexityAt(this.tables.complexity, u, this.view.k);
      this.cxCache[u] = cx;
    }
    return cx;
  };

  /** Rewrite shares change only with k. */
  sharesAt(k: number): Float64Array {
    if (this.sharesK !== k) {
      for (let n = 0; n < k; n++) this.shares[n] = rewriteShare(this.tables.correction, n, k);
      this.sharesK = k;
    }
    return this.shares;
  }

  heldInfo(u: number, pinned: boolean): HeldInfo {
    const { units, areaTable } = this.tables;
    const s = this.view.alive.get(u);
    const unit = units[u];
    const head = this.heads.get(u);
    return {
      unit: u,
      pinned,
      id: unit.id,
      area: areaTable.get(unit.area)?.area.label ?? unit.area,
      lines: s ? s.tot : 0,
      rate: s ? s.rate : 0,
      rework: s ? s.turb : 0,
      cc: this.cxOf(u),
      x: head ? head.x : 0,
      y: head ? head.y : 0,
      partners: this.partnersFor(u).map((p) => ({ id: units[p.unit].id, times: p.times })),
    };
  }

  beadColour(commit: Commit): RGB {
    return beadColour(commit, this.tables.kinds);
  }

  orbitOf(u: number, now: number): OrbitState {
    let o = this.orbits.get(u);
    if (!o) {
      o = seedOrbit(this.tables.units[u].id, this.tables.unitAreas[u].area, now);
      this.orbits.set(u, o);
    }
    return o;
  }

  /** The history's time at the current position. */
  historyAtK(): number {
    return this.tables.clockOfHistory[Math.max(0, this.view.k - 1)] ?? 0;
  }
}
