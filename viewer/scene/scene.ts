import type { Commit } from '../../document/types.ts';
import type { ComplexityFigures } from '../model/unit-state.ts';
import type { RGB } from './colour.ts';
import { initialPitch, resetCamera, zoomBy, type View } from './camera/camera.ts';
import { beadMarks, type BeadMark } from './axis/draw.ts';
import { SceneDriver } from './driver.ts';
import type { FrameScratch } from './frame.ts';
import type { KnotMark } from './orbits/draw.ts';
import type { Pace } from './playback.ts';
import type { CommitEvent, HeldInfo, SceneDocument, SceneState } from './state.ts';

export { complexityRamp, complexityLevel } from './orbits/ramp.ts';
export type { KnotMark } from './orbits/draw.ts';
export type { BeadMark } from './axis/draw.ts';

export type { CommitEvent, HeldInfo, SceneDocument } from './state.ts';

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
  /** The level of detail the last frame was drawn at: 0 the full scene, up to 3, drawing less. */
  detail(): number;
  /** Draws at this level from now on, or with null chooses it from the frame times again. */
  setDetail(level: number | null): void;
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
  /**
   * Draws every frame at this level of detail (0 the full scene, up to 3) instead of choosing
   * the level from the intervals between frames.
   */
  detail?: number;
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
  return controlSurface(new SceneDriver(cv, tx, stage, doc, onCommit, onHeld, options));
}

/** The page's calls, each onto the driver, its state or its camera. */
function controlSurface(driver: SceneDriver): Scene {
  const { state, cam, out, scratch, pointing, size } = driver;
  const { view, N } = state;
  let started = false;
  return {
    N,
    start() {
      if (started) return;
      started = true;
      cam.pitch = initialPitch(size.width, size.height);
      driver.setK(0);
      driver.startLoop();
    },
    setK: (k) => driver.setK(k),
    step: (count) => driver.setK(view.k + count),
    toggle() {
      if (view.k >= N) driver.setK(0);
      view.playing = !view.playing;
      return view.playing;
    },
    restart() {
      state.orbits.clear();
      driver.setK(0);
      view.playing = true;
    },
    setPace: (next) => driver.setPace(next),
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
      const h = state.heads.get(u);
      return h ? { x: h.x, y: h.y } : null;
    },
    marksOf: () => ({
      knots: scratch.knots.slice(0, scratch.knotCount).map((m) => ({ ...m })),
      beads: beadMarksOf(state, scratch, out.view).map((m) => ({ ...m })),
    }),
    pin: (u) => pointing.pin(u),
    hoverUnit: (u) => pointing.hoverUnit(u),
    setOrbits: (next, parent) => driver.setOrbits(next, parent),
    hoverCommit(c) {
      const commit = c === null ? undefined : state.tables.commits[c];
      view.hoverSet =
        c === null || !commit
          ? null
          : { commit: c, units: new Set(commit.changes.map((ch) => ch[0])) };
    },
    cxOf: state.cxOf,
    beadColour: (commit) => state.beadColour(commit),
    refreshTheme: () => driver.refreshTheme(),
    detail: () => driver.drawnDetail,
    setDetail: (level) => driver.setDetail(level),
    film: (filmed, from) => driver.film(filmed, from),
  };
}

/** The beads as the last frame drew them. */
function beadMarksOf(state: SceneState, scratch: FrameScratch, view: View): BeadMark[] {
  const { beadShapes, axial } = state.tables;
  return beadMarks(view, beadShapes, axial, scratch.drawnK, scratch.drawnH, scratch.beads);
}
