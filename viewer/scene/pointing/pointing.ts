import { keepsTrail, pickTrail } from './hit.ts';

/** What the hold rules read of the scene. */
export interface PointingWorld {
  /** The trail samples of the last frame, in the order they were first recorded. */
  readonly samples: ReadonlyMap<number, Float64Array>;
  isAlive(u: number): boolean;
  isHidden(u: number): boolean;
  /** A drag, pan or pinch is under way. */
  gesturing(): boolean;
  /** Sends the held unit (or null) to the page. */
  send(u: number | null, pinned: boolean): void;
}

/** The unit in focus; equal to the held unit while one is held. */
export interface Focus {
  hover: number | null;
}

/**
 * Hover, hold and pin. The pointer position is a sample that every move replaces; a hold is
 * confirmed against a sample, so a resting pointer keeps its trail whatever the trail does.
 */
export class Pointing {
  px = 0;
  py = 0;
  hasPointer = false;
  private sample = 0;
  private confirmed: number | null = null;
  held: number | null = null;
  pinned: number | null = null;
  private lastReported: number | null = null;
  private heldAtPress: number | null = null;

  private readonly isPointable = (u: number) => this.pointable(u);

  constructor(
    private readonly world: PointingWorld,
    private readonly focus: Focus,
  ) {}

  moved(x: number, y: number): void {
    this.px = x;
    this.py = y;
    this.hasPointer = true;
    this.sample++;
    this.confirmed = null;
  }

  left(): void {
    this.hasPointer = false;
  }

  pressed(): void {
    this.heldAtPress = this.held;
  }

  /** A click pins what was held at the press, or lets go of the pin wherever it falls. */
  clicked(): void {
    if (this.pinned === null) {
      if (this.heldAtPress !== null) this.pinned = this.heldAtPress;
    } else {
      this.pinned = null;
    }
  }

  pin(u: number | null): void {
    this.pinned = u;
    if (u !== null) {
      this.held = u;
      this.focus.hover = u;
    }
    this.report();
  }

  hoverUnit(u: number | null): void {
    if (this.held === null) this.focus.hover = u;
  }

  /** Ends every hold and pin; the page hears null once. */
  drop(): void {
    this.held = null;
    this.pinned = null;
    this.lastReported = null;
    this.confirmed = null;
  }

  private pointable(u: number): boolean {
    return this.world.isAlive(u) && !this.world.isHidden(u);
  }

  /** Once per frame, after the orbits have refreshed their samples. */
  update(): void {
    const w = this.world;
    if (this.pinned !== null && this.pointable(this.pinned)) {
      this.hold(this.pinned);
      this.report();
      return;
    }
    this.pinned = null;
    if (!this.hasPointer || w.gesturing()) {
      if (this.held !== null) this.hold(null);
      this.report();
      return;
    }
    const held = this.held;
    if (held !== null && this.pointable(held) && this.confirmed === this.sample) {
      this.report();
      return;
    }
    if (held !== null && w.isHidden(held)) this.held = null;
    if (this.held !== null && w.isAlive(this.held)) {
      const s = w.samples.get(this.held);
      if (s && keepsTrail(s, this.px, this.py)) {
        this.confirmed = this.sample;
        this.report();
        return;
      }
    }
    const winner = pickTrail(w.samples, this.isPointable, this.px, this.py);
    this.hold(winner);
    this.confirmed = winner !== null ? this.sample : null;
    this.report();
  }

  private hold(u: number | null): void {
    this.held = u;
    this.focus.hover = u;
  }

  private report(): void {
    if (this.held === null && this.lastReported === null) return;
    this.lastReported = this.held;
    this.world.send(this.held, this.held !== null && this.held === this.pinned);
  }
}
