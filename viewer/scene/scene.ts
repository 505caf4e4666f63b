import type { Commit } from '../../document/types.ts';
import type { ComplexityFigures, UnitState } from '../model/unit-state.ts';
import type { RGB } from './colour.ts';
import { createCamera, initialPitch, resetCamera, View, zoomBy } from './camera/camera.ts';
import type { Gestures } from './camera/gestures.ts';
import { bindStage } from './camera/stage.ts';
import { beadMarks } from './axis/draw.ts';
import { BeadLayer, HelixLayer } from './axis/layers.ts';
import { createDrawSurface } from './gpu/surface.ts';
import type { TextPainter } from './gpu/painter.ts';
import type { KnotMark } from './orbits/draw.ts';
import type { BeadMark } from './axis/draw.ts';
import { pulseStrength, type OrbitState } from './orbits/orbit.ts';
import { Pointing } from './pointing/pointing.ts';
import { gather, historyTime, playbackTime, positionAt, type Pace } from './playback.ts';
import {
  advanceOrbits,
  drawBeads,
  drawWorld,
  expireHighlight,
  FrameScratch,
  type FrameOutput,
  type FrameSize,
} from './frame.ts';
import { SceneState, type SceneDocument } from './state.ts';
import { defaultTheme, parseGold, parseInk } from './theme.ts';

export { complexityRamp, complexityLevel } from './orbits/ramp.ts';
export type { KnotMark } from './orbits/draw.ts';
export type { BeadMark } from './axis/draw.ts';

export type { SceneDocument } from './state.ts';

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
  beadColour(commit: Commit): RGB;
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
  /** Uniform in [0, 1): where a regrouping's new orbits start around the one they came from. */
  random?: () => number;
}

const FLASH_MS = 3000;

/** The scene's canvases, stage, size and theme: what it draws on and how large. */
function createOutput(cv: HTMLCanvasElement, tx: HTMLCanvasElement, state: SceneState) {
  const surface = createDrawSurface(cv);
  if (!surface) throw new Error('This viewer needs WebGL2.');
  const overlay = tx.getContext('2d')!;
  const theme = defaultTheme();
  const family =
    getComputedStyle(document.body).getPropertyValue('--sans').trim() || 'system-ui, sans-serif';
  const text: TextPainter = {
    label(str, x, y, size, alpha, align) {
      const ink = theme.ink;
      overlay.font = `${size}px ${family}`;
      overlay.fillStyle = `rgba(${ink[0]}, ${ink[1]}, ${ink[2]}, ${alpha})`;
      overlay.textAlign = align;
      overlay.textBaseline = 'middle';
      overlay.fillText(str, x, y);
    },
  };
  const cam = createCamera();
  const view = new View(cam);
  const out: FrameOutput = {
    surface,
    overlay,
    text,
    view,
    world: { view, width: 0, height: 0, dpr: 1, lift: 0 },
    // The helix and the beads stay on the GPU between frames; only the camera moves them.
    helix: new HelixLayer(surface.gl, surface.corners, state.tables.axial),
    beads: new BeadLayer(surface.gl, surface.corners),
    theme,
    covered: { left: 0, right: 0 },
  };
  return { out, cam };
}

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
  const random = options.random ?? Math.random;
  const reducedMotion =
    options.reducedMotion ??
    (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);

  const state = new SceneState(doc);
  const { view, orbits, samples, heads } = state;
  const N = state.N;
  options.trails?.(samples);
  const { out, cam } = createOutput(cv, tx, state);
  const scratch = new FrameScratch(state, out);
  const refreshTheme = () => {
    const style = getComputedStyle(document.body);
    out.theme.ink = parseInk(style.getPropertyValue('--canvas-ink')) ?? out.theme.ink;
    out.theme.gold = parseGold(style.getPropertyValue('--gold')) ?? out.theme.gold;
  };
  refreshTheme();

  // The stage's size; a film's drawing size in its place while it runs.
  const size: FrameSize = { width: 0, height: 0, dpr: 1 };
  let filmSize: FilmSize | null = null;
  const measure = () => {
    const box = filmSize ?? stage.getBoundingClientRect();
    size.width = box.width;
    size.height = box.height;
    size.dpr = filmSize?.dpr ?? (window.devicePixelRatio || 1);
    for (const canvas of [cv, tx]) {
      canvas.style.width = `${size.width}px`;
      canvas.style.height = `${size.height}px`;
    }
    // Assigning a canvas size clears it, even to the same value.
    const w = Math.round(size.width * size.dpr);
    const h = Math.round(size.height * size.dpr);
    if (tx.width !== w) tx.width = w;
    if (tx.height !== h) tx.height = h;
  };
  // The stage takes the pointer; the canvases only show.
  cv.style.pointerEvents = 'none';
  tx.style.pointerEvents = 'none';
  measure();
  if (typeof ResizeObserver === 'function') new ResizeObserver(measure).observe(stage);

  let pace: Pace = 'commit';
  // Playing by time: the history's time playback has reached, from the position on.
  let historyNow = 0;
  let lastFrame = clock();
  // Inside a frame: its timestamp, which births and deaths are counted in.
  let frameNow: number | null = null;
  // While a film runs: the time of its latest frame.
  let filmNow: number | null = null;
  // A change of position made inside a frame is told to the page once the frame is drawn.
  let commitDue = false;

  const send = (u: number | null, pinned: boolean) => {
    if (u === null) {
      onHeld(null);
      return;
    }
    const { units, areaTable } = state.tables;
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
      cc: state.cxOf(u),
      x: head ? head.x : 0,
      y: head ? head.y : 0,
      partners: state.partnersFor(u).map((p) => ({ id: units[p.unit].id, times: p.times })),
    });
  };
  let gestures: Gestures | null = null;
  const pointing = new Pointing(
    {
      samples,
      isAlive: state.isAlive,
      isHidden: state.isHidden,
      gesturing: () => gestures !== null && gestures.mode !== 'none',
      send,
    },
    view,
  );
  gestures = bindStage(
    stage,
    cam,
    {
      moved: (x, y) => pointing.moved(x, y),
      left: () => pointing.left(),
      clicked: () => pointing.clicked(),
      pressed: () => pointing.pressed(),
    },
    clock,
  );

  /** Flashes the orbits commit i changed, in its bead colour; a later commit's colour wins. */
  const pulse = (i: number) => {
    const commit = state.tables.commits[i];
    const total = commit.add + commit.del;
    for (const [u, add, del] of commit.changes) {
      const o = orbits.get(u);
      if (!o) continue;
      o.pulse = Math.max(o.pulse, pulseStrength(add + del, total));
      o.pulseColor = state.tables.beadColours[i];
    }
  };

  const tellCommit = () => {
    commitDue = false;
    const k = view.k;
    onCommit({ k, commit: k > 0 ? state.tables.commits[k - 1] : null, alive: view.alive });
  };

  /** `played`: the move is playback's, and every commit it passes flashes its orbits. */
  const setK = (target: number, played = false) => {
    const next = Math.max(0, Math.min(N, Math.trunc(target) || 0));
    const old = view.k;
    view.k = next;
    if (!played) historyNow = state.historyAtK();
    view.alive = state.tables.walker.at(next);
    const now = frameNow ?? filmNow ?? clock();
    for (const [u, o] of orbits) if (!view.alive.has(u) && o.death === null) o.death = now;
    for (const u of view.alive.keys()) {
      const o = state.orbitOf(u, now);
      if (o.death !== null) {
        o.death = null;
        o.birth = now;
      }
    }
    if (next === old + 1 || (played && next > old)) {
      for (let i = old; i < next; i++) pulse(i);
    }
    if (frameNow === null) tellCommit();
    else commitDue = true;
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
    const next = positionAt(state.tables.clockOfHistory, historyNow);
    if (next > view.k) setK(next, true);
  };

  /** One frame: advance, play, draw (projecting and sorting the orbits), then tell the page. */
  const drawFrame = (now: number) => {
    frameNow = now;
    const elapsed = Math.max(0, now - lastFrame);
    const dt = Math.min(0.05, elapsed / 1000);
    lastFrame = now;
    if (!reducedMotion && cam.spin && pointing.held === null) cam.yaw += 0.09 * dt;
    out.view.prepare(size.width, size.height);
    advanceOrbits(state, dt, now, (u) => reducedMotion || u === pointing.held);
    expireHighlight(state, now);
    playback(playbackTime(view.speed, elapsed));
    drawWorld(state, scratch, out, size, now, pointing.held);
    pointing.update();
    drawBeads(state, scratch, out);
    frameNow = null;
    if (commitDue) tellCommit();
  };

  const frame = (now: number) => {
    try {
      if (filmNow === null) drawFrame(now);
    } finally {
      // A throwing page callback must not stop the loop for the rest of the page's life.
      frameNow = null;
      commitDue = false;
      requestFrame(frame);
    }
  };

  /** Carries the orbits over to a regrouped document: kept ids keep theirs, new ones unfurl. */
  const setOrbits = (next: SceneDocument, parent: (unit: number) => number | null | undefined) => {
    const byId = new Map<string, OrbitState>();
    for (const [u, o] of orbits) byId.set(state.tables.units[u].id, o);
    const previous = new Map(orbits);
    state.load(next);
    const { units } = state.tables;
    orbits.clear();
    units.forEach((unit, u) => {
      const o = byId.get(unit.id);
      if (o) orbits.set(u, o);
    });
    samples.clear();
    heads.clear();
    pointing.drop();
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
        o.theta = source.theta + (random() - 0.5) * 0.25;
        o.pulse = 1;
        o.pulseColor = out.theme.gold;
      }
    }
    if (fresh.size > 0) view.hoverSet = { commit: -1, units: fresh, until: clock() + FLASH_MS };
  };

  const film = (filmed: FilmSize, from: number): Film => {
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
    filmSize = { ...filmed };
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
          commitDue = false;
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
  };

  let started = false;
  return {
    N,
    start() {
      if (started) return;
      started = true;
      cam.pitch = initialPitch(size.width, size.height);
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
      historyNow = state.historyAtK();
    },
    setSpeed(factor) {
      // Outside scripts call this too; a speed of 0, below 0 or not a number would stall or
      // run playback backwards.
      if (Number.isFinite(factor) && factor > 0) view.speed = factor;
    },
    playing: () => view.playing,
    zoom: (factor) => zoomBy(cam, factor),
    reset: () => resetCamera(cam, size.width, size.height),
    spin(on) {
      cam.spin = on ?? !cam.spin;
      return cam.spin;
    },
    setCovered(left, right) {
      out.covered.left = Math.max(0, left);
      out.covered.right = Math.max(0, right);
    },
    setHidden(names) {
      state.hidden = new Set(names);
      state.forgetPartners();
    },
    headOf(u) {
      const h = heads.get(u);
      return h ? { x: h.x, y: h.y } : null;
    },
    marksOf: () => {
      const { beadShapes, axial } = state.tables;
      const { drawnK, drawnH } = scratch;
      return {
        knots: scratch.knots.slice(0, scratch.knotCount).map((m) => ({ ...m })),
        beads: beadMarks(out.view, beadShapes, axial, drawnK, drawnH, scratch.beads).map((m) => ({
          ...m,
        })),
      };
    },
    pin: (u) => pointing.pin(u),
    hoverUnit: (u) => pointing.hoverUnit(u),
    setOrbits,
    hoverCommit(c) {
      const commit = c === null ? undefined : state.tables.commits[c];
      view.hoverSet =
        c === null || !commit
          ? null
          : { commit: c, units: new Set(commit.changes.map((ch) => ch[0])) };
    },
    cxOf: state.cxOf,
    beadColour: (commit) => state.beadColour(commit),
    refreshTheme,
    film,
  };
}
