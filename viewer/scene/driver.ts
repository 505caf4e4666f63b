import { createCamera, View, type Camera } from './camera/camera.ts';
import type { Gestures } from './camera/gestures.ts';
import { bindStage } from './camera/stage.ts';
import { BeadLayer, HelixLayer } from './axis/layers.ts';
import { COARSEST, DetailGovernor, DETAIL_LEVELS } from './detail.ts';
import { createDrawSurface } from './gpu/surface.ts';
import type { TextPainter } from './gpu/painter.ts';
import {
  advanceOrbits,
  drawBeads,
  drawWorld,
  expireHighlight,
  FrameScratch,
  type FrameOutput,
  type FrameSize,
} from './frame.ts';
import { pulseStrength, type OrbitState } from './orbits/orbit.ts';
import { Pointing } from './pointing/pointing.ts';
import { gather, historyTime, playbackTime, positionAt, type Pace } from './playback.ts';
import type { CommitEvent, Film, FilmSize, HeldInfo, SceneOptions } from './scene.ts';
import { SceneState, type SceneDocument } from './state.ts';
import { defaultTheme, parseGold, parseInk } from './theme.ts';

const FLASH_MS = 3000;

/** The canvases' GPU surface and layers, the label overlay, the camera and the theme. */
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

/**
 * Runs the scene over its one state: moves the position (telling the page), plays, draws the
 * frames of the page's loop or of a film, and swaps in regrouped documents.
 */
export class SceneDriver {
  readonly state: SceneState;
  readonly out: FrameOutput;
  readonly cam: Camera;
  readonly scratch: FrameScratch;
  readonly pointing: Pointing;
  /** The stage's size; a film's drawing size in its place while it runs. */
  readonly size: FrameSize = { width: 0, height: 0, dpr: 1 };
  private filmSize: FilmSize | null = null;
  private gestures: Gestures | null = null;
  private pace: Pace = 'commit';
  /** Playing by time: the history's time playback has reached, from the position on. */
  private historyNow = 0;
  private lastFrame: number;
  /** Inside a frame: its timestamp, which births and deaths are counted in. */
  private frameNow: number | null = null;
  /** While a film runs: the time of its latest frame. */
  private filmNow: number | null = null;
  /** Set while a frame moves and draws: a change of position is told once the frame is drawn. */
  private inFrame = false;
  private commitDue = false;
  private readonly clock: () => number;
  private readonly requestFrame: (frame: (now: number) => void) => void;
  private readonly random: () => number;
  private readonly reducedMotion: boolean;
  /** Chooses the page's frames' detail; absent while a level is pinned. */
  private governor: DetailGovernor | null = null;
  private pinnedDetail = 0;
  /** The level of detail the last frame was drawn at. */
  drawnDetail = 0;

  constructor(
    private readonly cv: HTMLCanvasElement,
    private readonly tx: HTMLCanvasElement,
    private readonly stage: HTMLElement,
    doc: SceneDocument,
    private readonly onCommit: (event: CommitEvent) => void,
    private readonly onHeld: (info: HeldInfo | null) => void,
    options: SceneOptions,
  ) {
    this.clock = options.clock ?? (() => performance.now());
    this.requestFrame = options.requestFrame ?? ((f) => requestAnimationFrame(f));
    this.random = options.random ?? Math.random;
    this.reducedMotion =
      options.reducedMotion ??
      (typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches);
    this.setDetail(options.detail ?? null);
    this.state = new SceneState(doc);
    options.trails?.(this.state.samples);
    ({ out: this.out, cam: this.cam } = createOutput(cv, tx, this.state));
    this.scratch = new FrameScratch(this.state, this.out);
    this.refreshTheme();
    // The stage takes the pointer; the canvases only show.
    cv.style.pointerEvents = 'none';
    tx.style.pointerEvents = 'none';
    this.measure();
    if (typeof ResizeObserver === 'function') new ResizeObserver(this.measure).observe(stage);
    this.lastFrame = this.clock();
    this.pointing = this.bindPointer();
  }

  /** Pins the level of detail of the page's frames, or with null lets the frame times choose it. */
  setDetail(level: number | null): void {
    if (level === null) {
      // After a pin the choice starts afresh from full detail, which slow frames soon leave.
      this.governor ??= new DetailGovernor();
      return;
    }
    this.governor = null;
    this.pinnedDetail = Math.max(0, Math.min(COARSEST, Math.trunc(level) || 0));
  }

  refreshTheme(): void {
    const style = getComputedStyle(document.body);
    const theme = this.out.theme;
    theme.ink = parseInk(style.getPropertyValue('--canvas-ink')) ?? theme.ink;
    theme.gold = parseGold(style.getPropertyValue('--gold')) ?? theme.gold;
  }

  readonly measure = (): void => {
    const { size, cv, tx } = this;
    const box = this.filmSize ?? this.stage.getBoundingClientRect();
    size.width = box.width;
    size.height = box.height;
    size.dpr = this.filmSize?.dpr ?? (window.devicePixelRatio || 1);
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

  private bindPointer(): Pointing {
    const { state } = this;
    const pointing = new Pointing(
      {
        samples: state.samples,
        isAlive: state.isAlive,
        isHidden: state.isHidden,
        gesturing: () => this.gestures !== null && this.gestures.mode !== 'none',
        send: (u, pinned) => this.onHeld(u === null ? null : state.heldInfo(u, pinned)),
      },
      state.view,
    );
    const pointer = {
      moved: (x: number, y: number) => pointing.moved(x, y),
      left: () => pointing.left(),
      clicked: () => pointing.clicked(),
      pressed: () => pointing.pressed(),
    };
    this.gestures = bindStage(this.stage, this.cam, pointer, this.clock);
    return pointing;
  }

  /** Flashes the orbits commit i changed, in its bead colour; a later commit's colour wins. */
  private pulse(i: number): void {
    const { commits, beadColours } = this.state.tables;
    const commit = commits[i];
    const total = commit.add + commit.del;
    for (const [u, add, del] of commit.changes) {
      const o = this.state.orbits.get(u);
      if (!o) continue;
      o.pulse = Math.max(o.pulse, pulseStrength(add + del, total));
      o.pulseColor = beadColours[i];
    }
  }

  private tellCommit(): void {
    this.commitDue = false;
    const { k, alive } = this.state.view;
    this.onCommit({ k, commit: k > 0 ? this.state.tables.commits[k - 1] : null, alive });
  }

  /** `played`: the move is playback's, and every commit it passes flashes its orbits. */
  setK(target: number, played = false): void {
    const { state } = this;
    const { view, orbits } = state;
    const next = Math.max(0, Math.min(state.N, Math.trunc(target) || 0));
    const old = view.k;
    view.k = next;
    if (!played) this.historyNow = state.historyAtK();
    view.alive = state.tables.walker.at(next);
    const now = this.frameNow ?? this.filmNow ?? this.clock();
    for (const [u, o] of orbits) if (!view.alive.has(u) && o.death === null) o.death = now;
    for (const u of view.alive.keys()) {
      const o = state.orbitOf(u, now);
      if (o.death !== null) {
        o.death = null;
        o.birth = now;
      }
    }
    if (next === old + 1 || (played && next > old)) {
      for (let i = old; i < next; i++) this.pulse(i);
    }
    if (this.inFrame) this.commitDue = true;
    else this.tellCommit();
  }

  setPace(next: Pace): void {
    this.pace = next;
    this.state.view.acc = 0;
    this.historyNow = this.state.historyAtK();
  }

  /** One frame's playback: the commits due by count, or those the history's clock has passed. */
  private playback(ms: number): void {
    const { view, N } = this.state;
    if (this.pace === 'commit') {
      const due = gather(view, ms);
      if (due > 0) {
        if (view.k < N) this.setK(view.k + due, true);
        else view.playing = false;
      }
      return;
    }
    if (!view.playing) return;
    if (view.k >= N) {
      view.playing = false;
      return;
    }
    this.historyNow += historyTime(view.speed, ms);
    const next = positionAt(this.state.tables.clockOfHistory, this.historyNow);
    if (next > view.k) this.setK(next, true);
  }

  /** One frame at level `detail`: advance, play, draw (orbits projected and sorted), tell the page. */
  private drawFrame(now: number, detail: number): void {
    const { state, cam, pointing, reducedMotion } = this;
    this.inFrame = true;
    this.frameNow = now;
    const elapsed = Math.max(0, now - this.lastFrame);
    const dt = Math.min(0.05, elapsed / 1000);
    this.lastFrame = now;
    if (!reducedMotion && cam.spin && pointing.held === null) cam.yaw += 0.09 * dt;
    this.out.view.prepare(this.size.width, this.size.height);
    advanceOrbits(state, dt, now, (u) => reducedMotion || u === pointing.held);
    expireHighlight(state, now);
    this.playback(playbackTime(state.view.speed, elapsed));
    drawWorld(state, this.scratch, this.out, this.size, now, pointing.held, DETAIL_LEVELS[detail]);
    this.drawnDetail = detail;
    pointing.update();
    drawBeads(state, this.scratch, this.out);
    this.endFrame();
    if (this.commitDue) this.tellCommit();
  }

  private endFrame(): void {
    this.inFrame = false;
    this.frameNow = null;
  }

  /** The page's frame loop; it draws nothing while a film runs. */
  readonly frame = (now: number): void => {
    try {
      if (this.filmNow === null) {
        const detail = this.governor?.frame(now - this.lastFrame) ?? this.pinnedDetail;
        this.drawFrame(now, detail);
      }
    } finally {
      // A throwing page callback must not stop the loop for the rest of the page's life.
      this.endFrame();
      this.commitDue = false;
      this.requestFrame(this.frame);
    }
  };

  startLoop(): void {
    this.requestFrame(this.frame);
  }

  /** Carries the orbits over to a regrouped document: kept ids keep theirs, new ones unfurl. */
  setOrbits(next: SceneDocument, parent: (unit: number) => number | null | undefined): void {
    const { state } = this;
    const { orbits, view } = state;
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
    this.forgetDrawing();
    this.setK(view.k);
    const fresh = new Set<number>();
    for (const u of view.alive.keys()) {
      if (byId.has(units[u].id)) continue;
      fresh.add(u);
      const from = parent(u);
      const source = from === null || from === undefined ? undefined : previous.get(from);
      const o = orbits.get(u);
      if (source && o) {
        o.theta = source.theta + (this.random() - 0.5) * 0.25;
        o.pulse = 1;
        o.pulseColor = this.out.theme.gold;
      }
    }
    if (fresh.size > 0) {
      view.hoverSet = { commit: -1, units: fresh, until: this.clock() + FLASH_MS };
    }
  }

  /** Drops the trails, the hold and the highlight, and tells the page nothing is held. */
  private forgetDrawing(): void {
    const { state, pointing } = this;
    state.samples.clear();
    state.heads.clear();
    pointing.drop();
    state.view.hover = null;
    state.view.hoverSet = null;
    this.onHeld(null);
  }

  film(size: FilmSize, from: number): Film {
    const { state, cam } = this;
    const { view } = state;
    const kept = { cam: { ...cam }, k: view.k, playing: view.playing };
    // Fresh orbits, no hold and no highlight: the film depends on nothing the reader did.
    state.orbits.clear();
    this.pointing.left();
    this.forgetDrawing();
    view.playing = false;
    view.acc = 0;
    this.filmSize = { ...size };
    this.measure();
    // The film runs in its own time, from 0, so that the same frames come out of the same
    // arithmetic; its first frame gathers none.
    this.filmNow = 0;
    this.lastFrame = 0;
    this.setK(from);
    for (const o of state.orbits.values()) o.pulse = 0; // a start is a jump: nothing flashes
    return {
      frame: (at, k) => this.filmFrame(at, k),
      end: () => this.endFilm(kept),
    };
  }

  private filmFrame(at: number, k: number): void {
    const { view } = this.state;
    this.filmNow = at;
    try {
      this.inFrame = true;
      while (view.k < k) this.setK(view.k + 1);
      if (view.k > k) this.setK(k);
      // A film is drawn whole, however long its frames take to make.
      this.drawFrame(at, 0);
    } finally {
      this.endFrame();
      this.commitDue = false;
    }
  }

  private endFilm(kept: { cam: Camera; k: number; playing: boolean }): void {
    // The orbits' fades go on from where the film left them, in the page's time again.
    const shift = this.clock() - (this.filmNow ?? 0);
    for (const o of this.state.orbits.values()) {
      o.birth += shift;
      if (o.death !== null) o.death += shift;
    }
    this.lastFrame += shift;
    this.filmNow = null;
    this.filmSize = null;
    this.measure();
    Object.assign(this.cam, kept.cam);
    this.setK(kept.k);
    this.state.view.playing = kept.playing;
    this.state.view.acc = 0;
  }
}
