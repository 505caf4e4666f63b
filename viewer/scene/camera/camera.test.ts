import { describe, expect, it } from 'vitest';
import {
  createCamera,
  initialPitch,
  labelSize,
  screenPoint,
  View,
  wheelFactor,
  zoomAbout,
  zoomBy,
} from './camera.ts';
import { Gestures } from './gestures.ts';

describe('camera', () => {
  it.each([
    [400, 600, 0.85],
    [400, 520, 0.38],
    [1200, 800, 0.38],
  ])('a %d x %d stage starts with pitch %d', (w, h, pitch) => {
    expect(initialPitch(w, h)).toBe(pitch);
  });

  it.each([
    [100, 0.8869],
    [-100, 1.1275],
  ])('a wheel delta of %d zooms by %d', (delta, factor) => {
    expect(wheelFactor(delta)).toBeCloseTo(factor, 4);
  });

  it.each([
    [14, 1.5],
    [0.25, 0.5],
  ])('zooming past the limit at dist %d moves neither dist nor pan', (dist, factor) => {
    const cam = { ...createCamera(), dist, tx: 7, ty: -3 };
    zoomAbout(cam, factor, 10, 20, 800, 600);
    expect([cam.dist, cam.tx, cam.ty]).toEqual([dist, 7, -3]);
  });

  it('keeps the pointed screen point in place when zooming', () => {
    const cam = { ...createCamera(), tx: 30, ty: -10 };
    const view = new View(cam);
    // About the projected origin itself the pan stays.
    zoomAbout(cam, 1.3, 400 + 30, 300 - 10, 800, 600);
    expect([cam.tx, cam.ty]).toEqual([30, -10]);
    // A point on the centre plane (depth 0) stays under the pointer.
    view.prepare(800, 600);
    const before = view.project(50, 0, 0, screenPoint());
    zoomAbout(cam, 1.7, before.x, before.y, 800, 600);
    view.prepare(800, 600);
    const after = view.project(50, 0, 0, screenPoint());
    expect(after.x).toBeCloseTo(before.x, 9);
    expect(after.y).toBeCloseTo(before.y, 9);
  });

  it('zoom scales about the projected origin and clamps', () => {
    const cam = { ...createCamera(), tx: 5 };
    zoomBy(cam, 100);
    expect([cam.dist, cam.tx]).toEqual([14, 5]);
  });

  it('projects with the scale of the shorter side, looking down at positive pitch', () => {
    const cam = { ...createCamera(), pitch: 0.5 };
    const view = new View(cam);
    view.prepare(940, 1200);
    expect(view.R).toBe(2);
    const top = view.project(0, 10, 0, screenPoint());
    expect(top.x).toBeCloseTo(470, 9);
    expect(top.y).toBeLessThan(600);
    expect(top.d).toBeLessThan(0);
    const far = view.project(0, 0, 50, screenPoint());
    expect(far.y).toBeLessThan(600);
    expect(far.d).toBeGreaterThan(0);
  });

  it.each([
    [-780, 7.5],
    [-1000, 7.5],
    [0, 1],
  ])('a point at depth x R = %d is magnified %d times', (depthR, f) => {
    const view = new View(createCamera());
    view.prepare(940, 940); // R = 2
    const p = view.project(0, 0, depthR / 2, screenPoint());
    expect(p.f).toBeCloseTo(f, 9);
  });

  it.each([
    [792, 0.12],
    [5000, 0.12],
    [450, 0.5],
    [-300, 1],
  ])('a point at depth x R = %d fades to %d', (depthR, fade) => {
    const view = new View(createCamera());
    view.prepare(470, 470); // R = 1
    expect(view.depthFade({ x: 0, y: 0, d: depthR, f: 1 })).toBeCloseTo(fade, 9);
  });

  it.each([
    [4, 8],
    [12.5, 13],
    [40, 22],
  ])('label size %d is %d px', (req, size) => {
    expect(labelSize(req)).toBe(size);
  });
});

function gestures(cam = createCamera()) {
  const cursor: string[] = [];
  const g = new Gestures(
    cam,
    () => ({ left: 0, top: 0, width: 800, height: 600 }),
    (c) => cursor.push(c),
  );
  return { g, cam, cursor };
}

describe('pointer gestures', () => {
  it('orbits, clamps the pitch at 1.45 and never turns over', () => {
    const { g, cam, cursor } = gestures({ ...createCamera(), pitch: 0.38, spin: true });
    g.down(1, 100, 800, 0, false, 0);
    expect(cam.spin).toBe(false);
    g.move(1, 150, -200);
    expect(cam.pitch).toBe(1.45);
    expect(cam.yaw).toBeCloseTo(0.3, 9);
    g.up(1, 150, -200, 100, false);
    expect(cursor).toEqual(['grabbing', 'grab']);
    expect(g.mode).toBe('none');
  });

  it.each([
    [2, false],
    [0, true],
  ])('with button %d (shift %s) pans by exactly the motion', (button, shift) => {
    const { g, cam } = gestures();
    g.down(1, 10, 10, button, shift, 0);
    g.move(1, 25, -5);
    expect([cam.tx, cam.ty, cam.yaw, cam.pitch]).toEqual([15, -15, 0, 0]);
  });

  it('pinches: zooms by the distance ratio and pans with the midpoint', () => {
    const { g, cam } = gestures();
    g.down(1, 300, 300, 0, false, 0);
    g.down(2, 500, 300, 0, false, 0);
    expect(g.mode).toBe('pinch');
    g.move(2, 700, 300);
    expect(cam.dist).toBeCloseTo(2, 9);
    // zoomAbout the new midpoint (500, 300): offset 100 → tx −100; then the midpoint moved by +100.
    expect(cam.tx).toBeCloseTo(0, 9);
  });

  it('does not zoom when the two pointers meet, but still pans', () => {
    const { g, cam } = gestures();
    g.down(1, 300, 300, 0, false, 0);
    g.down(2, 300, 300, 0, false, 0);
    g.move(2, 310, 300);
    expect(cam.dist).toBe(1);
    expect(cam.tx).toBeCloseTo(5, 9);
  });

  it('ends a pinch when one finger lifts; the other then turns nothing', () => {
    const { g, cam } = gestures();
    g.down(1, 300, 300, 0, false, 0);
    g.down(2, 500, 300, 0, false, 0);
    g.up(2, 500, 300, 50, false);
    g.move(1, 400, 400);
    expect([cam.yaw, cam.pitch, cam.tx, cam.ty, cam.dist]).toEqual([0, 0, 0, 0, 1]);
  });

  it('stops every gesture at a third pointer until all are lifted', () => {
    const { g, cam } = gestures();
    g.down(1, 0, 0, 0, false, 0);
    g.down(2, 100, 0, 0, false, 0);
    g.down(3, 200, 0, 0, false, 0);
    expect(g.mode).toBe('none');
    g.move(1, 50, 50);
    expect([cam.yaw, cam.tx, cam.dist]).toEqual([0, 0, 1]);
  });

  it.each([
    [4.9, 599, true],
    [5, 100, false],
    [0, 600, false],
  ])('a release %d px away after %d ms is a click: %s', (dx, ms, click) => {
    const { g } = gestures();
    g.down(1, 100, 100, 0, false, 1000);
    expect(g.up(1, 100 + dx, 100, 1000 + ms, false)).toBe(click);
  });

  it('never reports a click on cancel or after a second pointer', () => {
    const a = gestures().g;
    a.down(1, 0, 0, 0, false, 0);
    expect(a.up(1, 0, 0, 10, true)).toBe(false);
    const b = gestures().g;
    b.down(1, 0, 0, 0, false, 0);
    b.down(2, 50, 0, 0, false, 0);
    expect(b.up(1, 0, 0, 10, false)).toBe(false);
    expect(b.up(2, 50, 0, 20, false)).toBe(false);
  });
});
