import { clamp, PITCH_LIMIT, zoomAbout, type Camera } from './camera.ts';

export type GestureMode = 'none' | 'orbit' | 'pan' | 'pinch';

const CLICK_RADIUS = 5;
const CLICK_MS = 600;

/**
 * Orbit, pan and pinch from pointer events, in client coordinates. Kept free of the DOM so
 * the rules can be checked without a browser; `bindStage` feeds it real events.
 */
export class Gestures {
  mode: GestureMode = 'none';
  readonly active = new Map<number, { x: number; y: number }>();
  private press: { x: number; y: number; time: number } | null = null;
  private pinchDist = 0;
  private pinchMidX = 0;
  private pinchMidY = 0;

  constructor(
    private readonly cam: Camera,
    /** Stage box for zooming about a client point. */
    private readonly stageBox: () => { left: number; top: number; width: number; height: number },
    private readonly setCursor: (cursor: string) => void,
  ) {}

  down(id: number, x: number, y: number, button: number, shift: boolean, time: number): void {
    this.active.set(id, { x, y });
    if (this.active.size === 1) this.press = { x, y, time };
    this.cam.spin = false;
    if (this.active.size === 1) {
      this.mode = button === 2 || shift ? 'pan' : 'orbit';
      this.setCursor('grabbing');
    } else if (this.active.size === 2) {
      this.mode = 'pinch';
      this.measurePinch();
    } else {
      this.mode = 'none';
    }
  }

  move(id: number, x: number, y: number): void {
    const last = this.active.get(id);
    if (!last) return;
    const dx = x - last.x;
    const dy = y - last.y;
    last.x = x;
    last.y = y;
    if (this.mode === 'pinch' && this.active.size === 2) {
      const oldDist = this.pinchDist;
      const oldX = this.pinchMidX;
      const oldY = this.pinchMidY;
      this.measurePinch();
      if (oldDist > 0 && this.pinchDist > 0) {
        const box = this.stageBox();
        zoomAbout(
          this.cam,
          this.pinchDist / oldDist,
          this.pinchMidX - box.left,
          this.pinchMidY - box.top,
          box.width,
          box.height,
        );
      }
      this.cam.tx += this.pinchMidX - oldX;
      this.cam.ty += this.pinchMidY - oldY;
    } else if (this.mode === 'pan') {
      this.cam.tx += dx;
      this.cam.ty += dy;
    } else if (this.mode === 'orbit') {
      this.cam.yaw += dx * 0.006;
      this.cam.pitch = clamp(this.cam.pitch - dy * 0.005, -PITCH_LIMIT, PITCH_LIMIT);
    }
  }

  /** A release or a cancel; returns whether the release was a click. */
  up(id: number, x: number, y: number, time: number, cancel: boolean): boolean {
    const press = this.press;
    const click =
      !cancel &&
      press !== null &&
      this.active.size === 1 &&
      this.active.has(id) &&
      Math.hypot(x - press.x, y - press.y) < CLICK_RADIUS &&
      time - press.time < CLICK_MS;
    this.press = null;
    this.active.delete(id);
    if (cancel) this.active.clear();
    if (this.active.size === 0) {
      this.mode = 'none';
      this.setCursor('grab');
    } else if (this.mode === 'pinch') {
      // The finger left behind does nothing until every pointer is up.
      this.mode = 'none';
    }
    return click;
  }

  private measurePinch(): void {
    const [a, b] = this.active.values();
    this.pinchDist = Math.hypot(a.x - b.x, a.y - b.y);
    this.pinchMidX = (a.x + b.x) / 2;
    this.pinchMidY = (a.y + b.y) / 2;
  }
}
