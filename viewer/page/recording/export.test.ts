// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EXPORT_CANCELLED, exportFrames, type FrameSink } from './export.ts';
import {
  exportProblem,
  frameTime,
  planExport,
  positionAt,
  progressText,
  type ExportRequest,
} from './export-plan.ts';

const request = (over: Partial<ExportRequest> = {}): ExportRequest => ({
  fps: 30,
  width: 640,
  height: 360,
  speed: 6,
  from: 0,
  to: 20,
  ...over,
});

describe('the frames of a video', () => {
  it.each([
    // A step of 1400 ms at 30 fps is exactly 42 frames: the range, then the last commit held.
    [{ speed: 1 }, 20 * 42 + 42],
    [{ speed: 6 }, 20 * 7 + 7],
    [{ speed: 6, fps: 60 }, 20 * 14 + 14],
    [{ speed: 4 }, 210 + 11],
    [{ speed: 100, from: 10, to: 5010 }, 2100 + 1],
    [{ speed: 58, to: 5000 }, 3621 + 1],
  ])('%o makes %d frames', (over, frames) => {
    expect(planExport(request(over)).frames).toBe(frames);
  });

  it('shows every position of the range in order, a step of the video time apart', () => {
    const plan = planExport(request({ from: 3, to: 9 }));
    const shown = Array.from({ length: plan.frames }, (_, i) => positionAt(plan, i));
    expect(shown[0]).toBe(3);
    expect(shown.at(-1)).toBe(9);
    expect(new Set(shown)).toEqual(new Set([3, 4, 5, 6, 7, 8, 9]));
    // Seven frames each at speed 6 and 30 fps, the last commit held as long.
    expect(shown.filter((k) => k === 5)).toHaveLength(7);
    expect(shown.filter((k) => k === 9)).toHaveLength(7);
    expect(frameTime(plan, 30)).toBe(1000);
  });

  it('skips commits between frames at speeds beyond a commit a frame', () => {
    const plan = planExport(request({ speed: 1000, to: 1000 }));
    expect(positionAt(plan, 1)).toBe(23);
    expect(positionAt(plan, plan.frames - 1)).toBe(1000);
  });

  it.each([
    [{ fps: 24 }, 'A video is made at 30 or 60 frames a second.'],
    [{ width: 1921 }, 'A video is at most 1920×1080 and at least 160×90 pixels.'],
    [{ height: 1200 }, 'A video is at most 1920×1080 and at least 160×90 pixels.'],
    [{ width: 100 }, 'A video is at most 1920×1080 and at least 160×90 pixels.'],
    [{ speed: 0 }, 'The speed is a number above 0 and at most 10,000.'],
    [{ speed: Number.NaN }, 'The speed is a number above 0 and at most 10,000.'],
    [
      { to: 21 },
      'The range 0–21 is not within this history: it runs from commit 0 to 20, and a range ends after it starts.',
    ],
    [
      { from: 20 },
      'The range 20–20 is not within this history: it runs from commit 0 to 20, and a range ends after it starts.',
    ],
    [
      { from: -1 },
      'The range -1–20 is not within this history: it runs from commit 0 to 20, and a range ends after it starts.',
    ],
  ])('refuses %o', (over, sentence) => {
    expect(exportProblem(request(over), 20)).toBe(sentence);
  });

  it('accepts the whole history at the largest size', () => {
    expect(exportProblem(request({ width: 1920, height: 1080, fps: 60 }), 20)).toBeNull();
  });

  it.each([
    [0, 100, 0, 'frame 0 of 100 · 0 %'],
    [25, 100, 10_000, 'frame 25 of 100 · 25 % · 0:30 left'],
    [1500, 3000, 60_000, 'frame 1,500 of 3,000 · 50 % · 1:00 left'],
  ])('says frame %d of %d after %d ms', (done, total, ms, text) => {
    expect(progressText(done, total, ms)).toBe(text);
  });
});

describe('exporting frame by frame', () => {
  const drawn: [number, number][] = [];
  const film = {
    frame: vi.fn((at: number, k: number) => drawn.push([at, k])),
    end: vi.fn(),
  };
  const sources = {
    cv: document.createElement('canvas'),
    tx: document.createElement('canvas'),
    background: () => '#fff',
    paint: vi.fn(),
  };
  const context = new Proxy({} as Record<string | symbol, unknown>, {
    get: (values, key) => (key in values ? values[key] : () => {}),
  });
  beforeEach(() => {
    drawn.length = 0;
    film.end.mockClear();
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    vi.spyOn(HTMLCanvasElement.prototype, 'toBlob').mockImplementation((done) =>
      setTimeout(() => done(new Blob(['jpeg'])), 0),
    );
  });
  afterEach(() => vi.restoreAllMocks());

  function sink(send: FrameSink['send'] = async () => {}): FrameSink {
    return {
      send: vi.fn(send),
      finish: vi.fn(async () => ({ kind: 'empty' }) as const),
      drop: vi.fn(async () => {}),
    };
  }

  it('hands every frame over in order with its own time, and gives the scene back', async () => {
    const plan = planExport(request({ to: 3 }));
    const to = sink();
    const progress: number[] = [];
    await exportFrames(plan, to, {
      film: (size, from) => {
        expect([size, from]).toEqual([{ width: 640, height: 360, dpr: 1 }, 0]);
        return film;
      },
      sources,
      onProgress: (done) => progress.push(done),
    });
    const times = vi.mocked(to.send).mock.calls.map(([, ms]) => ms);
    expect(times).toHaveLength(plan.frames);
    expect(times.slice(0, 4)).toEqual([0, 33, 67, 100]);
    expect(drawn.map(([, k]) => k)).toEqual([
      0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3,
    ]);
    expect(progress.at(-1)).toBe(plan.frames);
    expect(film.end).toHaveBeenCalledTimes(1);
    expect(document.querySelectorAll('canvas[aria-hidden="true"]')).toHaveLength(0);
  });

  it('lays a large video out at most 1280 CSS px wide, drawn at its own size', async () => {
    const sizes: unknown[] = [];
    const plan = planExport(request({ width: 1920, height: 1080, to: 1 }));
    await exportFrames(plan, sink(), {
      film: (size) => (sizes.push(size), film),
      sources,
      onProgress() {},
    });
    expect(sizes).toEqual([{ width: 1280, height: 720, dpr: 1.5 }]);
  });

  it('stops at a cancel or a refused frame, with the scene given back', async () => {
    const plan = planExport(request());
    const cancel = new AbortController();
    const setup = {
      film: () => film,
      sources,
      signal: cancel.signal,
      onProgress: (done: number) => done === 5 && cancel.abort(),
    };
    await expect(exportFrames(plan, sink(), setup)).rejects.toThrow(EXPORT_CANCELLED);
    expect(drawn).toHaveLength(5);

    const refusing = sink(async () => {
      throw new Error('The video could not be written: the app refused a frame (404).');
    });
    await expect(
      exportFrames(plan, refusing, { film: () => film, sources, onProgress() {} }),
    ).rejects.toThrow('(404)');
    expect(film.end).toHaveBeenCalledTimes(2);
  });
});
