import type { Area, Commit, NormalisedMeasurement } from '../../document/types.ts';
import {
  beadColour,
  complexityAt,
  firstTouches,
  kindColours,
  rewriteShare,
  tailLength,
  UnitStateWalker,
  type ComplexityFigures,
  type UnitState,
} from '../model/unit-state.ts';
import { hexToRgb, type RGB } from './colour.ts';
import {
  createCamera,
  initialPitch,
  resetCamera,
  screenPoint,
  View,
  zoomBy,
  type ScreenPoint,
} from './camera/camera.ts';
import type { Gestures } from './camera/gestures.ts';
import { bindStage } from './camera/stage.ts';
import { beadMarks, drawAxis, drawHourRing, type BeadMark } from './axis/draw.ts';
import { BeadLayer, HelixLayer } from './axis/layers.ts';
import { visibleCommits } from './axis/visible.ts';
import {
  axialPositions,
  axisHalfLength,
  beadTable,
  commitTimes,
  dayTicks,
  helixHeight,
  timeOffsetMinutes,
} from './axis/timeline.ts';
import { createDrawSurface } from './gpu/surface.ts';
import type { WorldFrame } from './gpu/world-layer.ts';
import type { TextPainter } from './gpu/painter.ts';
import { drawOrbit, SAMPLE_FLOATS, type KnotMark, type OrbitFrame } from './orbits/draw.ts';
import {
  advance,
  fadeOf,
  pulseStrength,
  REMOVE_AFTER_MS,
  seedOrbit,
  trailPoint,
  type OrbitState,
  type Vec3,
} from './orbits/orbit.ts';
import { sortFarthestFirst, type DepthEntry } from './orbits/order.ts';
import { drawPartnerArcs } from './pointing/arcs.ts';
import { partnersOf, type Partner } from './pointing/partners.ts';
import { Pointing } from './pointing/pointing.ts';
import {
  gather,
  historyClock,
  historyTime,
  playbackTime,
  positionAt,
  type Pace,
} from './playback.ts';
import { defaultTheme, parseGold, parseInk, type SceneTheme } from './theme.ts';

export { complexityRamp, complexityLevel } from './orbits/ramp.ts';
export type { KnotMark } from './orbits/draw.ts';
export type { BeadMark } from './axis/draw.ts';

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

/** The page's control surface over the scene. */
export interface Scene {
  readonly N: number;
  start(): void;
  setK(k: number): void;
  step(count: number): void;
  /** Returns whether the scene now plays. */
  toggle(): boolean;
  restart(): void;
  setSpeed(factor: number): void;
  /** Plays a commit a step, or an hour of the history's time a step. */
  setPace(pace: Pace): void;
  playing(): boolean;
  zoom(factor: number): void;
  reset(): void;
  /** Sets auto-spin, or toggles it without an argument; returns the new value. */
  spin(on?: boolean): boolean;
  setHidden(areas: readonly string[]): void;
  /** How far the page covers the stage from its left and right edges, in CSS px. */
  setCovered(left: number, right: number): void;
  headOf(unit: number): { x: number; y: number } | null;
  marksOf(): { knots: KnotMark[]; beads: BeadMark[] };
  pin(unit: number | null): void;
  hoverUnit(unit: number | null): void;
  /** Swaps in a regrouped document; `parent` maps a new unit index to the old one it came from. */
  setOrbits(doc: SceneDocument, parent: (unit: number) => number | null | undefined): void;
  hoverCommit(commit: number | null): void;
  cxOf(unit: number): ComplexityFigures | null;
  beadColor(commit: Commit): RGB;
  refreshTheme(): void;
  /**
   * Hands the frames to a caller that draws them one by one at times of its own (a video made
   * frame by frame): the frame loop draws nothing meanwhile. The stage is drawn at `size` from
   * position `from`; the orbits start afresh, so every film of the same range is the same.
   */
  film(size: FilmSize, from: number): Film;
}

/** The drawing size of a film, in CSS px, and the pixels per CSS px. */
export interface FilmSize {
  width: number;
  height: number;
  dpr: number;
}

export interface Film {
  /**
   * Moves to position k (one commit at a time, each flashing its orbits) and draws the frame at
   * `at` ms of the film's own time.
   */
  frame(at: number, k: number): void;
  /** Gives the stage, the camera, the position and playback back as they were. */
  end(): void;
}

/** Seams for tests and benchmarks; the page passes none. */
export interface SceneOptions {
  /** Monotonic clock in ms, on the same timeline as the frame timestamps. */
  clock?: () => number;
  requestFrame?: (frame: (now: number) => void) => void;
  reducedMotion?: boolean;
  /** Receives the live trail samples (per unit, 17 x, y, depth triples) for a test harness. */
  trails?: (samples: ReadonlyMap<number, Float64Array>) => void;
}

interface AreaEntry {
  area: Area;
  rgb: RGB;
}

interface HighlightSet {
  commit: number;
  units: Set<number>;
}

const FALLBACK_RGB: RGB = [128, 128, 128];
const FLASH_MS = 3000;

export function createScene(
  cv: HTMLCanvasElement,
  tx: HTMLCanvasElement,
  stage: HTMLElement,
  doc: SceneDocument,
  onCommit: (event: CommitEvent) => void,
  onHeld: (info: HeldInfo | null) => void,
  options: SceneOptions = {},
): Scene {
  const clock = options.clock ?? (() => performance.now());
  const requestFrame = options.requestFrame ?? ((f) => requestAnimationFrame(f));

  // 1. Document-derived tables.
  const areaTable = new Map<string, AreaEntry>();
  for (const area of doc.areas) {
    areaTable.set(area.name, { area, rgb: hexToRgb(area.color) ?? FALLBACK_RGB });
  }
  const firstArea = areaTable.get(doc.areas[0]?.name)!;
  const kinds = kindColours(doc.areas);
  const testsColour = areaTable.get('tests')?.rgb ?? kinds.tests;
  let units = doc.units;
  let commits = doc.commits;
  let walker = new UnitStateWalker(commits);
  let complexity = doc.complexity;
  const correction = doc.correction;
  const hours = doc.signature.hours;
  const N = commits.length;
  const axial = axialPositions(commits);
  let firstTouch = firstTouches(commits, units.length);
  let beadColours: RGB[] = commits.map((c) => beadColour(c, kinds));
  let beadShapes = beadTable(commits);
  // Rewrite shares change only with k; kept for the k they were computed at.
  const shares = new Float64Array(N);
  let sharesK = -1;
  let unitAreas: AreaEntry[] = [];
  const indexAreas = () => {
    unitAreas = units.map((u) => areaTable.get(u.area) ?? firstArea);
  };
  indexAreas();
  const reducedMotion =
    options.reducedMotion ??
    (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
  const theme: SceneTheme = defaultTheme();
  const refreshTheme = () => {
    const style = getComputedStyle(document.body);
    theme.ink = parseInk(style.getPropertyValue('--canvas-ink')) ?? theme.ink;
    theme.gold = parseGold(style.getPropertyValue('--gold')) ?? theme.gold;
  };
  refreshTheme();
  const family =
    getComputedStyle(document.body).getPropertyValue('--sans').trim() || 'system-ui, sans-serif';

  // 2. Maps, lists and view state.
  const orbits = new Map<number, OrbitState>();
  const samples = new Map<number, Float64Array>();
  options.trails?.(samples);
  const heads = new Map<number, { x: number; y: number }>();
  const knots: KnotMark[] = [];
  let knotCount = 0;
  const beads: BeadMark[] = [];
  let hidden = new Set<string>();
  // The part of the stage the page covers with its side panels, kept clear of the hour labels.
  const covered = { left: 0, right: 0 };
  let partnerCache: { u: number; k: number; list: Partner[] } | null = null;
  const view = {
    k: 0,
    alive: new Map<number, UnitState>(),
    playing: true,
    speed: 1,
    hover: null as number | null,
    hoverSet: null as HighlightSet | null,
    acc: 0,
  };
  let cxK = -1;
  let cxCache: (ComplexityFigures | null | undefined)[] = [];

  // 3. The GPU surface.
  const surface = createDrawSurface(cv);
  if (!surface) throw new Error('This viewer needs WebGL2.');
  // The helix and the beads stay on the GPU between frames; only the camera moves them.
  const helix = new HelixLayer(surface.gl, surface.corners, axial);
  const beadLayer = new BeadLayer(surface.gl, surface.corners);
  // The position and height the beads were last drawn at, for marksOf.
  let drawnK = 0;
  let drawnH = 0;

  // 4. Overlay, camera, stage size.
  const ctx = tx.getContext('2d')!;
  const cam = createCamera();
  const camView = new View(cam);
  const worldFrame: WorldFrame = { view: camView, width: 0, height: 0, dpr: 1, lift: 0 };
  let width = 0;
  let height = 0;
  let dpr = 1;
  // A film's drawing size, in place of the stage's while it runs.
  let filmSize: FilmSize | null = null;
  const measure = () => {
    const box = filmSize ?? stage.getBoundingClientRect();
    width = box.width;
    height = box.height;
    dpr = filmSize?.dpr ?? (window.devicePixelRatio || 1);
    for (const canvas of [cv, tx]) {
      canvas.style.width = `${width}px`;
      canvas.style.height = `${height}px`;
    }
    // Assigning a canvas size clears it, even to the same value.
    const w = Math.round(width * dpr);
    const h = Math.round(height * dpr);
    if (tx.width !== w) tx.width = w;
    if (tx.height !== h) tx.height = h;
  };
  // The stage takes the pointer; the canvases only show.
  cv.style.pointerEvents = 'none';
  tx.style.pointerEvents = 'none';
  measure();
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(stage);

  // 5. Time axis and pointer handling.
  const times = commitTimes(commits);
  const clockOfHistory = historyClock(times);
  let pace: Pace = 'commit';
  // Playing by time: the history's time playback has reached, from the position on.
  let historyNow = 0;
  const historyAtK = () => clockOfHistory[Math.max(0, view.k - 1)] ?? 0;
  const ticks = dayTicks(times, axial, N > 0 ? timeOffsetMinutes(commits[0].t) : 0);
  let lastFrame = clock();
  let frameNow: number | null = null;
  // While a film runs: the time of its latest frame, which births and deaths are counted in.
  let filmNow: number | null = null;

  const isAlive = (u: number) => view.alive.has(u);
  const isHidden = (u: number) => {
    const unit = units[u];
    return unit !== undefined && hidden.has(unit.area);
  };
  const partnersFor = (u: number): Partner[] => {
    if (partnerCache && partnerCache.u === u && partnerCache.k === view.k) return partnerCache.list;
    const list = partnersOf(commits, u, view.k, (p) => isAlive(p) && !isHidden(p));
    partnerCache = { u, k: view.k, list };
    return list;
  };
  const cxOf = (u: number): ComplexityFigures | null => {
    if (cxK !== view.k) {
      cxK = view.k;
      cxCache = [];
    }
    let cx = cxCache[u];
    if (cx === undefined) {
      cx = complexityAt(complexity, u, view.k);
      cxCache[u] = cx;
    }
    return cx;
  };
  const send = (u: number | null, pinned: boolean) => {
    if (u === null) {
      onHeld(null);
      return;
    }
    const s = view.alive.get(u);
    const unit = units[u];
    const head = heads.get(u);
    onHeld({
      unit: u,
      pinned,
      id: unit.id,
      area: areaTable.get(unit.area)?.area.label ?? unit.area,
      lines: s ? s.tot : 0,
      rate: s ? s.rate : 0,
      rework: s ? s.turb : 0,
      cc: cxOf(u),
      x: head ? head.x : 0,
      y: head ? head.y : 0,
      partners: partnersFor(u).map((p) => ({ id: units[p.unit].id, times: p.times })),
    });
  };
  let gestures: Gestures | null = null;
  const pointing = new Pointing(
    {
      samples,
      isAlive,
      isHidden,
      gesturing: () => gestures !== null && gestures.mode !== 'none',
      send,
    },
    view,
  );
  gestures = bindStage(stage, cam, {
    moved: (x, y) => pointing.moved(x, y),
    left: () => pointing.left(),
    clicked: () => pointing.clicked(),
    pressed: () => pointing.pressed(),
  });

  /** Flashes the orbits commit i changed, in its bead colour; a later commit's colour wins. */
  const pulse = (i: number) => {
    const commit = commits[i];
    const total = commit.add + commit.del;
    for (const [u, add, del] of commit.changes) {
      const o = orbits.get(u);
      if (!o) continue;
      o.pulse = Math.max(o.pulse, pulseStrength(add + del, total));
      o.pulseColor = beadColours[i];
    }
  };

  const orbitOf = (u: number, now: number): OrbitState => {
    let o = orbits.get(u);
    if (!o) {
      o = seedOrbit(units[u].id, unitAreas[u].area, now);
      orbits.set(u, o);
    }
    return o;
  };

  /** `played`: the move is playback's, and every commit it passes flashes its orbits. */
  const setK = (target: number, played = false) => {
    const next = Math.max(0, Math.min(N, Math.trunc(target) || 0));
    const old = view.k;
    view.k = next;
    if (!played) historyNow = historyAtK();
    view.alive = walker.at(next);
    const now = frameNow ?? filmNow ?? clock();
    for (const [u, o] of orbits) if (!view.alive.has(u) && o.death === null) o.death = now;
    for (const u of view.alive.keys()) {
      const o = orbitOf(u, now);
      if (o.death !== null) {
        o.death = null;
        o.birth = now;
      }
    }
    const applied = next > 0 ? commits[next - 1] : null;
    if (next === old + 1 || (played && next > old)) {
      for (let i = old; i < next; i++) pulse(i);
    }
    onCommit({ k: next, commit: applied, alive: view.alive });
  };

  // Frame-scoped scratch, reused so that a frame allocates nothing once the pools are grown.
  const text: TextPainter = {
    label(str, x, y, size, alpha, align) {
      const ink = theme.ink;
      ctx.font = `${size}px ${family}`;
      ctx.fillStyle = `rgba(${ink[0]}, ${ink[1]}, ${ink[2]}, ${alpha})`;
      ctx.textAlign = align;
      ctx.textBaseline = 'middle';
      ctx.fillText(str, x, y);
    },
  };
  const headPoints = new Map<number, ScreenPoint>();
  const headPool: ScreenPoint[] = [];
  const order: DepthEntry[] = [];
  let orderCount = 0;
  const world: Vec3 = { x: 0, y: 0, z: 0 };

  const orbitFrame: OrbitFrame = {
    view: camView,
    out: surface,
    now: 0,
    held: null,
    stateOf: (u) => view.alive.get(u),
    peakOf: (u) => cxOf(u)?.max,
    areaColourOf: (u) => unitAreas[u].rgb,
    focusOf: (u) => {
      if (view.hover !== null) return u === view.hover ? 1 : 0.08;
      if (view.hoverSet) return view.hoverSet.units.has(u) ? 1 : 0.08;
      return 0.7;
    },
    tailOf: (u) => tailLength(firstTouch[u], view.k),
    samplesOf: (u) => {
      let s = samples.get(u);
      if (!s) {
        s = new Float64Array(SAMPLE_FLOATS);
        samples.set(u, s);
      }
      return s;
    },
    setHead: (u, x, y) => {
      const h = heads.get(u);
      if (h) {
        h.x = x;
        h.y = y;
      } else heads.set(u, { x, y });
    },
    pushKnot: (i, x, y, r, halo) => {
      let m = knots[knotCount];
      if (!m) {
        m = { i, x, y, r, halo };
        knots[knotCount] = m;
      } else {
        m.i = i;
        m.x = x;
        m.y = y;
        m.r = r;
        m.halo = halo;
      }
      knotCount++;
    },
  };
  const sharesAt = (k: number) => {
    if (sharesK !== k) {
      for (let n = 0; n < k; n++) shares[n] = rewriteShare(correction, n, k);
      sharesK = k;
    }
    return shares;
  };
  const headOfFrame = (u: number) => headPoints.get(u);

  const frame = (now: number) => {
    try {
      if (filmNow === null) drawFrame(now);
    } finally {
      // A throwing page callback must not stop the loop for the rest of the page's life.
      frameNow = null;
      requestFrame(frame);
    }
  };

  /** One frame's playback: the commits due by count, or those the history's clock has passed. */
  const playback = (ms: number) => {
    if (pace === 'commit') {
      const due = gather(view, ms);
      if (due > 0) {
        if (view.k < N) setK(view.k + due, true);
        else view.playing = false;
      }
      return;
    }
    if (!view.playing) return;
    if (view.k >= N) {
      view.playing = false;
      return;
    }
    historyNow += historyTime(view.speed, ms);
    const next = positionAt(clockOfHistory, historyNow);
    if (next > view.k) setK(next, true);
  };

  const drawFrame = (now: number) => {
    frameNow = now;
    const elapsed = Math.max(0, now - lastFrame);
    const dt = Math.min(0.05, elapsed / 1000);
    lastFrame = now;
    if (!reducedMotion && cam.spin && pointing.held === null) cam.yaw += 0.09 * dt;
    camView.prepare(width, height);

    for (const [u, o] of orbits) {
      advance(o, view.alive.get(u), dt, reducedMotion || u === pointing.held);
      if (o.death !== null && now - o.death > REMOVE_AFTER_MS) orbits.delete(u);
    }

    playback(playbackTime(view.speed, elapsed));

    surface.begin(width, height, dpr);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);

    const H = helixHeight(axial, view.k);
    const ink = theme.ink;
    worldFrame.width = surface.width;
    worldFrame.height = surface.height;
    worldFrame.dpr = dpr;
    worldFrame.lift = -H / 2;
    // Only the commits the stage can show are drawn, however long the history.
    const shown = visibleCommits(camView, axial, view.k, H);
    // Drawn before the stroke batch, as the first strokes of the frame.
    if (!surface.lost) helix.draw(worldFrame, view.k, shown.first, shown.end, ink);
    drawHourRing(camView, surface, text, ink, hours, {
      left: covered.left,
      right: width - covered.right,
    });
    drawAxis(camView, surface, text, ink, axial, ticks, view.k, H, axisHalfLength(H));

    headPoints.clear();
    orderCount = 0;
    for (const [u, o] of orbits) {
      const p = headPool[orderCount] ?? (headPool[orderCount] = screenPoint());
      trailPoint(o, o.theta, fadeOf(o, now), view.alive.get(u), world);
      camView.project(world.x, world.y, world.z, p);
      headPoints.set(u, p);
      let entry = order[orderCount];
      if (!entry) {
        entry = { u, o, depth: p.d };
        order[orderCount] = entry;
      } else {
        entry.u = u;
        entry.o = o;
        entry.depth = p.d;
      }
      orderCount++;
    }
    sortFarthestFirst(order, orderCount);
    knotCount = 0;
    orbitFrame.now = now;
    orbitFrame.held = pointing.held;
    for (let i = 0; i < orderCount; i++) {
      const { u, o } = order[i];
      if (!isHidden(u)) drawOrbit(orbitFrame, u, o);
    }

    const held = pointing.held;
    const start = held !== null ? headPoints.get(held) : undefined;
    if (held !== null && start) {
      const partners = partnersFor(held);
      if (partners.length > 0) {
        drawPartnerArcs(
          surface,
          unitAreas[held].rgb,
          start.x,
          start.y,
          partners,
          headOfFrame,
          camView.originX,
          camView.originY,
        );
      }
    }

    pointing.update();
    surface.end();
    // Beads last of all, over everything else.
    beadLayer.update({
      table: beadShapes,
      colours: beadColours,
      shares: sharesAt(view.k),
      testsColour,
      axial,
      k: view.k,
      highlighted: view.hoverSet ? view.hoverSet.commit : -1,
    });
    if (!surface.lost) {
      beadLayer.draw(worldFrame, camView.R / Math.max(1, camView.dist), shown.first, shown.end);
    }
    drawnK = view.k;
    drawnH = H;
  };

  let started = false;
  const scene: Scene = {
    N,
    start() {
      if (started) return;
      started = true;
      cam.pitch = initialPitch(width, height);
      setK(0);
      requestFrame(frame);
    },
    setK: (k) => setK(k),
    step: (count) => setK(view.k + count),
    toggle() {
      if (view.k >= N) setK(0);
      view.playing = !view.playing;
      return view.playing;
    },
    restart() {
      orbits.clear();
      setK(0);
      view.playing = true;
    },
    setPace(next) {
      pace = next;
      view.acc = 0;
      historyNow = historyAtK();
    },
    setSpeed(factor) {
      // Outside scripts call this too; a speed of 0, below 0 or not a number would stall or
      // run playback backwards.
      if (Number.isFinite(factor) && factor > 0) view.speed = factor;
    },
    playing: () => view.playing,
    zoom: (factor) => zoomBy(cam, factor),
    reset: () => resetCamera(cam, width, height),
    spin(on) {
      cam.spin = on ?? !cam.spin;
      return cam.spin;
    },
    setCovered(left, right) {
      covered.left = Math.max(0, left);
      covered.right = Math.max(0, right);
    },
    setHidden(names) {
      hidden = new Set(names);
      // Partner lists leave out hidden areas, so they must be recounted.
      partnerCache = null;
    },
    headOf(u) {
      const h = heads.get(u);
      return h ? { x: h.x, y: h.y } : null;
    },
    marksOf: () => ({
      knots: knots.slice(0, knotCount).map((m) => ({ ...m })),
      beads: beadMarks(camView, beadShapes, axial, drawnK, drawnH, beads).map((m) => ({ ...m })),
    }),
    pin: (u) => pointing.pin(u),
    hoverUnit: (u) => pointing.hoverUnit(u),
    setOrbits(next, parent) {
      const byId = new Map<string, OrbitState>();
      for (const [u, o] of orbits) byId.set(units[u].id, o);
      const previous = new Map(orbits);
      units = next.units;
      commits = next.commits;
      walker = new UnitStateWalker(commits);
      complexity = next.complexity;
      firstTouch = firstTouches(commits, units.length);
      beadColours = commits.map((c) => beadColour(c, kinds));
      beadShapes = beadTable(commits);
      indexAreas();
      cxK = -1;
      orbits.clear();
      units.forEach((unit, u) => {
        const o = byId.get(unit.id);
        if (o) orbits.set(u, o);
      });
      samples.clear();
      heads.clear();
      pointing.drop();
      partnerCache = null;
      view.hover = null;
      view.hoverSet = null;
      onHeld(null);
      setK(view.k);
      const fresh = new Set<number>();
      for (const u of view.alive.keys()) {
        if (byId.has(units[u].id)) continue;
        fresh.add(u);
        const from = parent(u);
        const source = from === null || from === undefined ? undefined : previous.get(from);
        const o = orbits.get(u);
        if (source && o) {
          o.theta = source.theta + (Math.random() - 0.5) * 0.25;
          o.pulse = 1;
          o.pulseColor = theme.gold;
        }
      }
      if (fresh.size > 0) {
        const flash: HighlightSet = { commit: -1, units: fresh };
        view.hoverSet = flash;
        setTimeout(() => {
          if (view.hoverSet === flash) view.hoverSet = null;
        }, FLASH_MS);
      }
    },
    hoverCommit(c) {
      const commit = c === null ? undefined : commits[c];
      view.hoverSet =
        c === null || !commit
          ? null
          : { commit: c, units: new Set(commit.changes.map((ch) => ch[0])) };
    },
    cxOf,
    beadColor: (commit) => beadColour(commit, kinds),
    refreshTheme,
    film(size, from) {
      const kept = { cam: { ...cam }, k: view.k, playing: view.playing };
      // Fresh orbits, no hold and no highlight: the film depends on nothing the reader did.
      orbits.clear();
      samples.clear();
      heads.clear();
      pointing.left();
      pointing.drop();
      onHeld(null);
      view.hover = null;
      view.hoverSet = null;
      view.playing = false;
      view.acc = 0;
      filmSize = { ...size };
      measure();
      // The film runs in its own time, from 0, so that the same frames come out of the same
      // arithmetic; its first frame gathers none.
      filmNow = 0;
      lastFrame = 0;
      setK(from);
      for (const o of orbits.values()) o.pulse = 0; // a start is a jump: nothing flashes
      return {
        frame(at, k) {
          filmNow = at;
          while (view.k < k) setK(view.k + 1);
          if (view.k > k) setK(k);
          try {
            drawFrame(at);
          } finally {
            frameNow = null;
          }
        },
        end() {
          // The orbits' fades go on from where the film left them, in the page's time again.
          const shift = clock() - (filmNow ?? 0);
          for (const o of orbits.values()) {
            o.birth += shift;
            if (o.death !== null) o.death += shift;
          }
          lastFrame += shift;
          filmNow = null;
          filmSize = null;
          measure();
          Object.assign(cam, kept.cam);
          setK(kept.k);
          view.playing = kept.playing;
          view.acc = 0;
        },
      };
    },
  };
  return scene;
}
