import { describe, expect, it } from 'vitest';
import { RecordingPainter } from '../testing.ts';
import { drawPartnerArcs } from './arcs.ts';
import { pickTrail, trailDistance } from './hit.ts';
import { partnersOf } from './partners.ts';
import { Pointing, type PointingWorld } from './pointing.ts';

/** A straight horizontal trail at height y from x0 to x1 at one depth. */
function trail(y: number, depth = 0, x0 = 0, x1 = 160): Float64Array {
  const s = new Float64Array(51);
  for (let i = 0; i < 17; i++) {
    s[i * 3] = x0 + ((x1 - x0) * i) / 16;
    s[i * 3 + 1] = y;
    s[i * 3 + 2] = depth;
  }
  return s;
}

describe('trail distance', () => {
  it('measures to the nearest segment, clamped at the ends', () => {
    const hit = { d2: 0, depth: 0 };
    expect(trailDistance(trail(100), 50, 103, hit).d2).toBeCloseTo(9, 9);
    expect(trailDistance(trail(100), 163, 104, hit).d2).toBeCloseTo(25, 9);
  });

  it('treats a collapsed trail as a point', () => {
    const hit = trailDistance(trail(10, 5, 20, 20), 23, 14, { d2: 0, depth: 0 });
    expect([hit.d2, hit.depth]).toEqual([25, 5]);
  });

  it.each([
    [15, 7],
    [15.1, null],
  ])('a pointer %d px from the trail picks %s', (dy, unit) => {
    const samples = new Map([[7, trail(100)]]);
    expect(pickTrail(samples, () => true, 80, 100 + dy)).toBe(unit);
  });

  it('prefers the trail nearer the viewer, then the earlier one', () => {
    const samples = new Map([
      [1, trail(100, 50)],
      [2, trail(110, -20)],
      [3, trail(90, -20)],
    ]);
    expect(pickTrail(samples, () => true, 80, 101)).toBe(2);
    expect(pickTrail(samples, (u) => u !== 2, 80, 101)).toBe(3);
  });
});

function world(over: Partial<PointingWorld> = {}) {
  const sent: [number | null, boolean][] = [];
  const alive = new Set([1, 2]);
  const hidden = new Set<number>();
  let gesture = false;
  const w: PointingWorld = {
    samples: new Map([
      [1, trail(100)],
      [2, trail(200)],
    ]),
    isAlive: (u) => alive.has(u),
    isHidden: (u) => hidden.has(u),
    gesturing: () => gesture,
    send: (u, pinned) => sent.push([u, pinned]),
    ...over,
  };
  const focus = { hover: null as number | null };
  const p = new Pointing(w, focus);
  return { p, sent, alive, hidden, focus, setGesture: (g: boolean) => (gesture = g) };
}

describe('hold and pin', () => {
  it('holds a trail within 15 px, reports it every frame and lets go once with null', () => {
    const { p, sent, focus } = world();
    p.moved(50, 112);
    p.update();
    p.update();
    expect(p.held).toBe(1);
    expect(focus.hover).toBe(1);
    p.left();
    p.update();
    p.update();
    expect(sent).toEqual([
      [1, false],
      [1, false],
      [null, false],
    ]);
    expect(focus.hover).toBe(null);
  });

  it.each([
    [25, 1],
    [25.5, null],
  ])('keeps a held trail with the pointer %d px away: %s', (dy, held) => {
    const { p } = world();
    p.moved(50, 100);
    p.update();
    p.moved(50, 100 + dy);
    p.update();
    expect(p.held).toBe(held);
  });

  it('keeps the hold while the pointer rests, whatever the trail does', () => {
    const samples = new Map([[1, trail(100)]]);
    const { p } = world({ samples });
    p.moved(50, 100);
    p.update();
    samples.set(1, trail(400));
    p.update();
    expect(p.held).toBe(1);
    p.moved(51, 100);
    p.update();
    expect(p.held).toBe(null);
  });

  it('passes the hold on when the held unit dies, and never holds a dying trail', () => {
    const { p, alive } = world({
      samples: new Map([
        [1, trail(100)],
        [2, trail(110)],
      ]),
    });
    p.moved(50, 100);
    p.update();
    expect(p.held).toBe(1);
    alive.delete(1);
    p.update();
    expect(p.held).toBe(2);
  });

  it('pins on a click, survives drags and distance, unpins on a second click', () => {
    const { p, sent, setGesture } = world();
    p.moved(50, 100);
    p.update();
    p.pressed();
    p.clicked();
    p.update();
    expect(sent.at(-1)).toEqual([1, true]);
    setGesture(true);
    p.moved(500, 500);
    p.update();
    expect(p.held).toBe(1);
    setGesture(false);
    p.pressed();
    p.clicked();
    p.update();
    expect(p.held).toBe(null);
    expect(sent.at(-1)).toEqual([null, false]);
  });

  it('lets go of an unpinned trail during a gesture', () => {
    const { p, setGesture } = world();
    p.moved(50, 100);
    p.update();
    setGesture(true);
    p.update();
    expect(p.held).toBe(null);
  });

  it('unpins a unit whose area is hidden', () => {
    const { p, hidden } = world();
    p.pin(2);
    p.update();
    expect(p.held).toBe(2);
    hidden.add(2);
    p.update();
    expect([p.pinned, p.held]).toEqual([null, null]);
  });

  it('hoverUnit only focuses while nothing is held', () => {
    const { p, focus, sent } = world();
    p.hoverUnit(2);
    expect(focus.hover).toBe(2);
    p.moved(50, 100);
    p.update();
    p.hoverUnit(2);
    expect(focus.hover).toBe(1);
    expect(sent).toEqual([[1, false]]);
  });
});

describe('partners', () => {
  const c = (...units: number[]) => ({ changes: units.map((u) => [u, 1, 0, 1]) });

  it('lists the six most frequent co-changers, first-counted first on ties', () => {
    const commits = [c(0, 8, 7), c(0, 1, 2, 3, 4, 5, 6), c(0, 6, 5), c(0, 2), c(1, 2, 3)];
    const list = partnersOf(commits, 0, 5, () => true);
    expect(list).toEqual([
      { unit: 2, times: 2 },
      { unit: 5, times: 2 },
      { unit: 6, times: 2 },
      { unit: 8, times: 1 },
      { unit: 7, times: 1 },
      { unit: 1, times: 1 },
    ]);
  });

  it('counts only commits before k and units the filter keeps; a loner has none', () => {
    const commits = [c(0, 1), c(0, 2), c(3)];
    expect(partnersOf(commits, 0, 1, () => true)).toEqual([{ unit: 1, times: 1 }]);
    expect(partnersOf(commits, 0, 3, (u) => u !== 1)).toEqual([{ unit: 2, times: 1 }]);
    expect(partnersOf(commits, 3, 3, () => true)).toEqual([]);
  });

  it('bows arcs towards the axis and thickens them up to 16 shared commits', () => {
    const out = new RecordingPainter();
    const heads = new Map([
      [1, { x: 200, y: 0 }],
      [2, { x: 0, y: 200 }],
    ]);
    const partners = [
      { unit: 1, times: 32 },
      { unit: 2, times: 4 },
      { unit: 9, times: 4 },
    ];
    drawPartnerArcs(out, [1, 2, 3], 0, 0, partners, (u) => heads.get(u), 100, 100);
    expect(out.strokes).toHaveLength(40);
    expect(out.strokes[0].hw).toBeCloseTo(1.4, 9);
    expect(out.strokes[20].hw).toBeCloseTo(0.3 + 1.1 * 0.25, 9);
    // Halfway along, the first arc has bowed from y = 0 towards the origin at (100, 100).
    expect(out.strokes[9].y1).toBeGreaterThan(20);
    expect(out.strokes[19]).toMatchObject({ x1: 200, y1: 0 });
    expect(out.discs.map((d) => [d.rx, d.alpha])).toEqual([
      [5, 0.9],
      [3.5, 0.6],
    ]);
  });
});
