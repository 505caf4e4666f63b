// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { complexityTimeline } from '../../document/complexity.ts';
import type { Change } from '../../document/types.ts';
import { createScene, type CommitEvent, type HeldInfo, type SceneDocument } from './scene.ts';

const areas = ['core', 'tests', 'docs', 'tooling'].map((name) => ({
  name,
  label: name,
  color: '#3a8ea0',
  r: 58,
  jitter: 22,
  heads: 1,
  L: 2,
}));

function commit(i: number, changes: Change[]) {
  return {
    h: `c${i}`,
    t: `2024-05-06T09:${String(i).padStart(2, '0')}:00Z`,
    s: `commit ${i + 1}`,
    kind: 'core',
    files: changes.length,
    add: changes.reduce((s, c) => s + c[1], 0),
    del: 0,
    cos: 0,
    hunks: changes.length,
    young: 0,
    tc: 0,
    msg: 0,
    gap: i === 0 ? null : 1,
    changes,
  };
}

// a and b change together twice, a and c once.
const doc = {
  units: [
    { id: 'a.rs', area: 'core' },
    { id: 'b.md', area: 'docs' },
    { id: 'c_test.rs', area: 'tests' },
  ],
  areas,
  commits: [
    commit(0, [
      [0, 10, 0, 10],
      [1, 5, 0, 5],
    ]),
    commit(1, [
      [0, 2, 0, 12],
      [1, 2, 0, 7],
      [2, 4, 0, 4],
    ]),
    commit(2, [[0, 1, 0, 13]]),
  ],
  signature: { hours: [] },
  complexity: complexityTimeline([], false, 3, 3),
  correction: {},
} as unknown as SceneDocument;

/** A GPU context that accepts every call, so the scene's own rules run without a browser. */
function fakeWebGl(canvas: HTMLCanvasElement): unknown {
  return new Proxy(
    {},
    {
      get(_, prop) {
        if (prop === 'canvas') return canvas;
        if (typeof prop === 'string' && /^[A-Z0-9_]+$/.test(prop)) return 0;
        if (prop === 'getShaderParameter' || prop === 'getProgramParameter') return () => true;
        if (prop === 'getAttribLocation') return () => 0;
        return () => ({});
      },
    },
  );
}

function fake2d(): unknown {
  return new Proxy({}, { get: () => () => undefined, set: () => true });
}

function build(options: {
  onCommit?: (e: CommitEvent) => void;
  onHeld?: (info: HeldInfo | null) => void;
  reducedMotion?: boolean;
  trails?: (samples: ReadonlyMap<number, Float64Array>) => void;
  detail?: number;
}) {
  const stage = document.createElement('div');
  const cv = document.createElement('canvas');
  const tx = document.createElement('canvas');
  cv.getContext = ((kind: string) =>
    kind === 'webgl2' ? fakeWebGl(cv) : null) as typeof cv.getContext;
  tx.getContext = (() => fake2d()) as typeof tx.getContext;
  stage.append(cv, tx);
  let now = 0;
  let pending: ((t: number) => void) | null = null;
  const scene = createScene(
    cv,
    tx,
    stage,
    doc,
    options.onCommit ?? (() => {}),
    options.onHeld ?? (() => {}),
    {
      clock: () => now,
      requestFrame: (f) => {
        pending = f;
      },
      reducedMotion: options.reducedMotion ?? true,
      trails: options.trails,
      detail: options.detail,
    },
  );
  const tick = (ms: number) => {
    now += ms;
    const f = pending;
    pending = null;
    f?.(now);
  };
  return { scene, tick };
}

describe('createScene', () => {
  it('refuses to start without WebGL2', () => {
    const stage = document.createElement('div');
    const cv = document.createElement('canvas');
    cv.getContext = (() => null) as typeof cv.getContext;
    const tx = document.createElement('canvas');
    stage.append(cv, tx);
    expect(() =>
      createScene(
        cv,
        tx,
        stage,
        doc,
        () => {},
        () => {},
      ),
    ).toThrow(new Error('This viewer needs WebGL2.'));
  });

  it('recounts the partners of a held unit when an area is hidden at the same position', () => {
    const held: (HeldInfo | null)[] = [];
    const { scene, tick } = build({ onHeld: (info) => held.push(info) });
    scene.start();
    scene.setK(2);
    scene.pin(0);
    expect(held.at(-1)?.partners).toEqual([
      { id: 'b.md', times: 2 },
      { id: 'c_test.rs', times: 1 },
    ]);
    scene.setHidden(['docs']);
    tick(16);
    expect(held.at(-1)?.partners).toEqual([{ id: 'c_test.rs', times: 1 }]);
  });

  it('applies several commits in one frame at a fast speed, and ignores a speed of 0 or less', () => {
    const seen: number[] = [];
    const { scene, tick } = build({ onCommit: (e) => seen.push(e.k) });
    scene.start();
    scene.setSpeed(120); // a commit per 11.7 ms
    for (const bad of [0, -1, Number.NaN]) scene.setSpeed(bad);
    tick(16);
    tick(16);
    tick(16);
    // one change of position per frame, however many commits it applies
    expect(seen).toEqual([0, 1, 2, 3]);
    scene.setK(0);
    scene.setSpeed(480);
    seen.length = 0;
    tick(16);
    expect(seen).toEqual([3]);
  });

  it('plays by time: an hour of history per 1400 ms at speed 1, whatever the commit density', () => {
    const seen: number[] = [];
    const { scene, tick } = build({ onCommit: (e) => seen.push(e.k) });
    scene.start();
    scene.setPace('time');
    // The commits are a minute apart: 42.9 s of history per 16.7 ms frame at speed 1.
    for (let i = 0; i < 4; i++) tick(1000 / 60);
    expect(seen).toEqual([0, 1, 2, 3]);
    expect(scene.playing()).toBe(false);
    // back to one commit a step: nothing more at once
    scene.setPace('commit');
    scene.restart();
    tick(16);
    expect(seen.at(-1)).toBe(0);
  });

  it('tells the page of a position playback reached once the frame that shows it is drawn', () => {
    const drawn: [number, number][] = [];
    const { scene, tick } = build({
      onCommit: (e) => drawn.push([e.k, scene.marksOf().beads.length]),
    });
    scene.start();
    for (let i = 0; i < 60; i++) tick(50);
    // The page's panels are rebuilt after the frame, so they never run ahead of the stage.
    expect(drawn.slice(1)).toEqual([
      [1, 1],
      [2, 2],
    ]);
  });

  it('keeps playing after the commit callback throws in a frame', () => {
    const seen: number[] = [];
    const { scene, tick } = build({
      onCommit: (e) => {
        seen.push(e.k);
        if (e.k === 1) throw new Error('panel failed');
      },
    });
    scene.start();
    // 60 frames of 50 ms: a step past 1400 ms and another past 2800 ms.
    let thrown = 0;
    for (let i = 0; i < 60; i++) {
      try {
        tick(50);
      } catch {
        thrown++;
      }
    }
    expect(thrown).toBe(1);
    expect(seen).toEqual([0, 1, 2]);
  });

  it('films the same frames for the same range whatever played before, and gives the view back', () => {
    let live: ReadonlyMap<number, Float64Array> = new Map();
    let k = -1;
    const { scene, tick } = build({
      reducedMotion: false,
      trails: (t) => (live = t),
      onCommit: (e) => (k = e.k),
    });
    const snapshot = () => [...live.entries()].map(([u, s]) => [u, Array.from(s)]);
    const film = () => {
      const shot: unknown[] = [];
      const film = scene.film({ width: 640, height: 360, dpr: 1 }, 1);
      for (let i = 0; i < 40; i++) {
        film.frame((i * 1000) / 30, i < 20 ? 1 : 3);
        if (i === 10) tick(500); // the page's own frame loop draws nothing meanwhile
        shot.push(snapshot());
      }
      film.end();
      return shot;
    };
    scene.start();
    scene.spin(false); // the camera stays where the reader left it; the orbits go on turning
    for (let i = 0; i < 50; i++) tick(40);
    scene.step(1);
    const first = film();
    expect([k, scene.playing()]).toEqual([2, true]);
    for (let i = 0; i < 33; i++) tick(40);
    expect(film()).toEqual(first);
    expect(first.at(-1)).not.toEqual(first[0]);
  });

  it('draws less while its frames come slowly, more once they are fast, and films in full', () => {
    const { scene, tick } = build({});
    scene.start();
    const levels = (ms: number, frames: number) =>
      Array.from({ length: frames }, () => (tick(ms), scene.detail()));
    expect(levels(16, 70).every((l) => l === 0)).toBe(true);
    expect(levels(200, 10).at(-1)).toBe(3);
    const film = scene.film({ width: 640, height: 360, dpr: 1 }, 1);
    film.frame(0, 1);
    expect(scene.detail()).toBe(0);
    film.end();
    tick(200);
    expect(scene.detail()).toBe(3);
    // A few seconds of fast frames win one level back.
    expect(levels(16, 250).at(-1)).toBe(2);
  });

  it('keeps a pinned level through slow frames until the pin is lifted', () => {
    const { scene, tick } = build({ detail: 1 });
    scene.start();
    for (let i = 0; i < 20; i++) tick(200);
    expect(scene.detail()).toBe(1);
    scene.setDetail(null);
    for (let i = 0; i < 20; i++) tick(200);
    expect(scene.detail()).toBe(3);
    scene.setDetail(0);
    tick(200);
    expect(scene.detail()).toBe(0);
  });
});
