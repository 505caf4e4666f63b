import { tailLength } from '../model/unit-state.ts';
import { screenPoint, type ScreenPoint, type View } from './camera/camera.ts';
import { drawAxis, drawHourRing, type BeadMark } from './axis/draw.ts';
import type { BeadLayer, HelixLayer } from './axis/layers.ts';
import { axisHalfLength, helixHeight } from './axis/timeline.ts';
import { visibleCommits } from './axis/visible.ts';
import type { DrawSurface } from './gpu/surface.ts';
import type { TextPainter } from './gpu/painter.ts';
import type { WorldFrame } from './gpu/world-layer.ts';
import {
  drawOrbit,
  SAMPLE_FLOATS,
  TRAIL_SEGMENTS,
  type KnotMark,
  type OrbitFrame,
} from './orbits/draw.ts';
import { advance, fadeOf, REMOVE_AFTER_MS, trailPoint, type Vec3 } from './orbits/orbit.ts';
import { sortFarthestFirst, type DepthEntry } from './orbits/order.ts';
import { drawPartnerArcs } from './pointing/arcs.ts';
import type { Detail } from './detail.ts';
import type { SceneState } from './state.ts';
import type { SceneTheme } from './theme.ts';

/** What a frame draws with: the GPU surface and its layers, the label overlay and the camera. */
export interface FrameOutput {
  surface: DrawSurface;
  overlay: CanvasRenderingContext2D;
  text: TextPainter;
  view: View;
  world: WorldFrame;
  helix: HelixLayer;
  beads: BeadLayer;
  theme: SceneTheme;
  /** How far the page covers the stage from its left and right edges, in CSS px. */
  covered: { left: number; right: number };
}

export interface FrameSize {
  width: number;
  height: number;
  dpr: number;
}

/**
 * The frame's scratch, reused so that a frame allocates nothing once the pools are grown, and
 * what the last frame drew, for the marks the page and tests read back.
 */
export class FrameScratch {
  readonly headPoints = new Map<number, ScreenPoint>();
  private readonly headPool: ScreenPoint[] = [];
  readonly order: DepthEntry[] = [];
  orderCount = 0;
  readonly knots: KnotMark[] = [];
  knotCount = 0;
  readonly beads: BeadMark[] = [];
  private readonly point: Vec3 = { x: 0, y: 0, z: 0 };
  readonly orbitFrame: OrbitFrame;
  /** The position and helix height the beads were last drawn at. */
  drawnK = 0;
  drawnH = 0;
  /** The commits the stage showed this frame. */
  shown = { first: 0, end: 0 };

  constructor(
    private readonly state: SceneState,
    out: FrameOutput,
  ) {
    const view = state.view;
    this.orbitFrame = {
      view: out.view,
      out: out.surface,
      now: 0,
      held: null,
      segments: TRAIL_SEGMENTS,
      haloRing: true,
      stateOf: (u) => view.alive.get(u),
      peakOf: (u) => state.cxOf(u)?.max,
      areaColourOf: (u) => state.tables.unitAreas[u].rgb,
      focusOf: (u) => {
        if (view.hover !== null) return u === view.hover ? 1 : 0.08;
        if (view.hoverSet) return view.hoverSet.units.has(u) ? 1 : 0.08;
        return 0.7;
      },
      tailOf: (u) => tailLength(state.tables.firstTouch[u], view.k),
      samplesOf: (u) => {
        let s = state.samples.get(u);
        if (!s) {
          s = new Float64Array(SAMPLE_FLOATS);
          state.samples.set(u, s);
        }
        return s;
      },
      setHead: (u, x, y) => {
        const h = state.heads.get(u);
        if (h) {
          h.x = x;
          h.y = y;
        } else state.heads.set(u, { x, y });
      },
      pushKnot: (i, x, y, r, halo) => this.pushKnot(i, x, y, r, halo),
    };
  }

  private pushKnot(i: number, x: number, y: number, r: number, halo: number): void {
    let m = this.knots[this.knotCount];
    if (!m) {
      m = { i, x, y, r, halo };
      this.knots[this.knotCount] = m;
    } else {
      m.i = i;
      m.x = x;
      m.y = y;
      m.r = r;
      m.halo = halo;
    }
    this.knotCount++;
  }

  /** Projects each orbit's head and lists the orbits with their depth, in no order yet. */
  project(view: View, now: number): void {
    const { state, headPoints, order, point } = this;
    headPoints.clear();
    this.orderCount = 0;
    for (const [u, o] of state.orbits) {
      const p = this.headPool[this.orderCount] ?? (this.headPool[this.orderCount] = screenPoint());
      trailPoint(o, o.theta, fadeOf(o, now), state.view.alive.get(u), point);
      view.project(point.x, point.y, point.z, p);
      headPoints.set(u, p);
      let entry = order[this.orderCount];
      if (!entry) {
        entry = { u, o, depth: p.d };
        order[this.orderCount] = entry;
      } else {
        entry.u = u;
        entry.o = o;
        entry.depth = p.d;
      }
      this.orderCount++;
    }
  }

  sort(): void {
    sortFarthestFirst(this.order, this.orderCount);
  }
}

/**
 * Moves every orbit on by `dt` seconds and drops those faded out; `still` holds an orbit where
 * it is (reduced motion, or the one the reader holds).
 */
export function advanceOrbits(
  state: SceneState,
  dt: number,
  now: number,
  still: (u: number) => boolean,
): void {
  for (const [u, o] of state.orbits) {
    advance(o, state.view.alive.get(u), dt, still(u));
    if (o.death !== null && now - o.death > REMOVE_AFTER_MS) state.orbits.delete(u);
  }
}

/** Ends a regrouping's highlight of the fresh orbits once its time is up. */
export function expireHighlight(state: SceneState, now: number): void {
  const set = state.view.hoverSet;
  if (set?.until !== undefined && now >= set.until) state.view.hoverSet = null;
}

/**
 * Draws the world under the beads at the frame's detail: the helix, the hour ring, the axis,
 * the orbits farthest first and the held orbit's partner arcs. Leaves the stroke batch open.
 */
export function drawWorld(
  state: SceneState,
  scratch: FrameScratch,
  out: FrameOutput,
  size: FrameSize,
  now: number,
  held: number | null,
  detail: Detail,
): void {
  const { surface, overlay, view } = out;
  const { width, height, dpr } = size;
  const { axial, hours, ticks, unitAreas } = state.tables;
  const k = state.view.k;
  surface.begin(width, height, dpr);
  overlay.setTransform(dpr, 0, 0, dpr, 0, 0);
  overlay.clearRect(0, 0, width, height);

  const H = helixHeight(axial, k);
  const ink = out.theme.ink;
  out.world.width = surface.width;
  out.world.height = surface.height;
  out.world.dpr = dpr;
  out.world.lift = -H / 2;
  // Only the commits the stage can show are drawn, however long the history.
  const shown = visibleCommits(view, axial, k, H);
  scratch.shown = shown;
  // Drawn before the stroke batch, as the first strokes of the frame.
  if (!surface.lost) out.helix.draw(out.world, k, shown.first, shown.end, ink, detail.helixPieces);
  drawHourRing(
    view,
    surface,
    out.text,
    ink,
    hours,
    { left: out.covered.left, right: width - out.covered.right },
    detail.hourPieces,
  );
  drawAxis(view, surface, out.text, ink, axial, ticks, k, H, axisHalfLength(H));

  scratch.project(view, now);
  scratch.sort();
  scratch.knotCount = 0;
  scratch.orbitFrame.now = now;
  scratch.orbitFrame.held = held;
  scratch.orbitFrame.segments = detail.trailSegments;
  scratch.orbitFrame.haloRing = detail.haloRing;
  for (let i = 0; i < scratch.orderCount; i++) {
    const { u, o } = scratch.order[i];
    if (!state.isHidden(u)) drawOrbit(scratch.orbitFrame, u, o);
  }

  const start = held !== null ? scratch.headPoints.get(held) : undefined;
  if (held !== null && start) {
    const partners = state.partnersFor(held);
    if (partners.length > 0) {
      drawPartnerArcs(
        surface,
        unitAreas[held].rgb,
        start.x,
        start.y,
        partners,
        (u) => scratch.headPoints.get(u),
        view.originX,
        view.originY,
      );
    }
  }
  scratch.drawnH = H;
}

/** Closes the stroke batch and draws the beads last of all, over everything else. */
export function drawBeads(state: SceneState, scratch: FrameScratch, out: FrameOutput): void {
  const { surface, view } = out;
  const { beadShapes, beadColours, testsColour, axial } = state.tables;
  const k = state.view.k;
  surface.end();
  out.beads.update({
    table: beadShapes,
    colours: beadColours,
    shares: state.sharesAt(k),
    testsColour,
    axial,
    k,
    highlighted: state.view.hoverSet ? state.view.hoverSet.commit : -1,
  });
  if (!surface.lost) {
    const { shown } = scratch;
    out.beads.draw(out.world, view.R / Math.max(1, view.dist), shown.first, shown.end);
  }
  scratch.drawnK = k;
}
