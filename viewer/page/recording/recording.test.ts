import { describe, expect, it } from 'vitest';
import {
  chooseType,
  compositeSize,
  elapsedLabel,
  extensionOf,
  overlayFactor,
  savedStatus,
} from './formats.ts';
import type { NormalisedMeasurement } from '../../../document/types.ts';
import { commit, doc, SIGNATURE } from '../__fixtures__/doc.ts';
import { overlayState, themeSnapshot } from './index.ts';
import { cutSubject, fitText, legendRows, paintOverlay, type OverlayState } from './overlay.ts';

interface Call {
  op: string;
  args: unknown[];
  font: string;
  align: string;
}

/** A 2D context that logs what is drawn; every character is 6 px wide in any font. */
function recordingContext() {
  const calls: Call[] = [];
  const state = { font: '', textAlign: 'left' };
  const stack: (typeof state)[] = [];
  const log =
    (op: string) =>
    (...args: unknown[]) =>
      calls.push({ op, args, font: state.font, align: state.textAlign });
  const ctx = {
    get font() {
      return state.font;
    },
    set font(v: string) {
      state.font = v;
    },
    get textAlign() {
      return state.textAlign;
    },
    set textAlign(v: string) {
      state.textAlign = v;
    },
    textBaseline: 'alphabetic',
    fillStyle: '' as unknown,
    globalAlpha: 1,
    save: () => stack.push({ ...state }),
    restore: () => Object.assign(state, stack.pop()),
    measureText: (text: string) => ({ width: [...text].length * 6 }),
    fillText: log('fillText'),
    roundRect: log('roundRect'),
    arc: log('arc'),
    beginPath: () => {},
    fill: () => {},
    createLinearGradient: (...args: unknown[]) => {
      calls.push({ op: 'gradient', args, font: '', align: '' });
      return { addColorStop: () => {} };
    },
  };
  const texts = () => calls.filter((c) => c.op === 'fillText').map((c) => c.args[0] as string);
  const textAt = (value: string) => calls.find((c) => c.op === 'fillText' && c.args[0] === value);
  const plates = () => calls.filter((c) => c.op === 'roundRect' && c.args[4] === 8);
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls, texts, textAt, plates };
}

const theme = {
  paper: '#fff',
  ink: '#000',
  ink2: '#333',
  muted: '#999',
  sans: 'sans',
  mono: 'mono',
};

function state(over: Partial<OverlayState> = {}): OverlayState {
  return {
    repo: 'sharkdp/fd',
    commits: 12,
    days: 30,
    firstDate: 'Jan 1, 2020',
    lastDate: 'Jan 31, 2020',
    k: 3,
    n: 12,
    date: 'Jan 3, 2020',
    time: '10:15',
    subject: 'Add the walker',
    areas: [
      { label: 'core', color: '#a00' },
      { label: 'tests', color: '#0a0' },
    ],
    ramp: ['#1', '#2', '#3', '#4', '#5'],
    ...over,
  };
}

describe('recording formats', () => {
  it('chooses the first supported type in order, or none', () => {
    const only =
      (...types: string[]) =>
      (t: string) =>
        types.includes(t);
    expect(chooseType(only('video/webm', 'video/webm;codecs=vp8'))).toBe('video/webm;codecs=vp8');
    expect(chooseType(only('video/mp4', 'video/webm'))).toBe('video/mp4');
    expect(chooseType(only())).toBeNull();
    expect(chooseType(null)).toBeNull();
    expect(extensionOf('video/mp4;codecs=avc1.42E01E')).toBe('mp4');
    expect(extensionOf('video/webm;codecs=vp9')).toBe('webm');
  });

  it.each([
    [0, '0:00'],
    [7.9, '0:07'],
    [75, '1:15'],
    [135, '2:15'],
  ])('shows %s s as %s', (seconds, label) => {
    expect(elapsedLabel(seconds)).toBe(label);
  });

  it.each([
    [2880, 1800, 1440, 900],
    [1280, 800, 1280, 800],
    [900, 1441, 899, 1440],
  ])('caps a %sx%s canvas at %sx%s', (w, h, cw, ch) => {
    expect(compositeSize(w, h)).toEqual({ width: cw, height: ch });
  });

  it('lays the overlay out in CSS pixels', () => {
    expect(overlayFactor(1440, '1440px', 2880)).toBe(1);
    expect(overlayFactor(1440, '', 2880)).toBe(0.5);
    expect(overlayFactor(700, '', 0)).toBe(1);
  });

  it.each([
    [8.1 * 1048576, 0, 'Saved tessaly-demo.webm · video/webm · 12.4 s · 8.1 MB'],
    [1048576, 0, 'Saved tessaly-demo.webm · video/webm · 12.4 s · 1.0 MB'],
    [1048575, 0, 'Saved tessaly-demo.webm · video/webm · 12.4 s · 1024 kB'],
    [40_000, 0, 'Saved tessaly-demo.webm · video/webm · 12.4 s · 39 kB'],
    [100, 0, 'Saved tessaly-demo.webm · video/webm · 12.4 s · 1 kB'],
    [
      40_000,
      1,
      'Saved tessaly-demo.webm · video/webm · 12.4 s · 39 kB · 1 frame could not be read',
    ],
    [
      40_000,
      3,
      'Saved tessaly-demo.webm · video/webm · 12.4 s · 39 kB · 3 frames could not be read',
    ],
  ])(
    'reports a saved file of %d bytes (%d dropped) with its plain type, length and size',
    (bytes, dropped, text) => {
      const name = 'tessaly-demo.webm';
      const type = 'video/webm;codecs=vp9';
      expect(savedStatus({ name, type, bytes, seconds: 12.44, dropped })).toBe(text);
    },
  );
});

describe('the recording overlay', () => {
  it('fits text by its longest beginning that fits with an ellipsis', () => {
    const { ctx } = recordingContext();
    expect(fitText(ctx, 'abcdef', 36)).toBe('abcdef');
    expect(fitText(ctx, 'abcdefgh', 36)).toBe('abcde…');
    expect(fitText(ctx, 'abcdef', 5)).toBe('…');
  });

  it('cuts a wide subject of 59 characters, not one of 58', () => {
    expect(cutSubject('x'.repeat(58))).toBe('x'.repeat(58));
    expect(cutSubject('x'.repeat(59))).toBe('x'.repeat(57) + '…');
  });

  it('flows the legend into rows no wider than the limit', () => {
    // 14 + 24 + 12 = 50 each: two fit in 100, the third starts a row.
    expect(legendRows([24, 24, 24], 100)).toEqual([[0, 1], [2]]);
    expect(legendRows([200], 100)).toEqual([[0]]);
    expect(legendRows([], 100)).toEqual([]);
  });

  it('is narrow below 700 px and wide from 700', () => {
    const narrow = recordingContext();
    paintOverlay(narrow.ctx, 699, 500, state(), theme);
    expect(narrow.textAt('sharkdp/fd')?.args.slice(1)).toEqual([16, 30]);
    expect(narrow.texts()).toContain('commit 3 of 12 · Jan 3, 2020 · 10:15');

    const wide = recordingContext();
    paintOverlay(wide.ctx, 700, 500, state(), theme);
    expect(wide.textAt('sharkdp/fd')?.args.slice(1)).toEqual([24, 40]);
    expect(wide.textAt('3')).toMatchObject({ args: ['3', 676, 44], align: 'right' });
    expect(wide.texts()).toContain('12 non-merge commits · 30 days · Jan 1, 2020 – Jan 31, 2020');
    expect(wide.texts()).toContain('A'); // "area" in small capitals, letter by letter
  });

  it('shows no date and no subject at k = 0, with the short top plate', () => {
    const narrow = recordingContext();
    paintOverlay(
      narrow.ctx,
      600,
      500,
      state({ k: 0, date: null, time: null, subject: null }),
      theme,
    );
    expect(narrow.texts()).toContain('commit 0 of 12');
    expect(narrow.plates()[0].args).toEqual([6, 8, 588, 62, 8]);

    const wide = recordingContext();
    paintOverlay(wide.ctx, 900, 500, state({ k: 0, date: null, time: null, subject: null }), theme);
    expect(wide.texts()).toContain('commit 0 of 12');
    expect(wide.texts()).not.toContain('Add the walker');
    expect(wide.plates()[1].args[3]).toBe(56 + 16);
  });

  it('cuts a long repository name in the narrow layout but not in the wide one', () => {
    const repo = 'an-organisation-with-a-long-name/and-a-repository-with-one-too';
    const narrow = recordingContext();
    paintOverlay(narrow.ctx, 400, 500, state({ repo }), theme);
    const cut = narrow.texts()[0];
    expect(cut.endsWith('…')).toBe(true);
    expect([...cut].length * 6).toBeLessThanOrEqual(400 - 32);

    const wide = recordingContext();
    paintOverlay(wide.ctx, 800, 500, state({ repo }), theme);
    expect(wide.texts()).toContain(repo);
    expect(wide.plates()[0].args[2]).toBe(repo.length * 6 + 20);
  });
});

describe('the legend blocks stay on their plates', () => {
  const areas = (count: number) =>
    Array.from({ length: count }, (_, i) => ({ label: `area ${i}`, color: '#a00' }));
  // The bottom plate is the last one drawn on the left; every text below its top sits inside it.
  function bottomLeft(width: number, count: number) {
    const r = recordingContext();
    paintOverlay(r.ctx, width, 600, state({ areas: areas(count) }), theme);
    const [x, y, w, h] = r.plates().filter((p) => (p.args[0] as number) < 100)[1].args as number[];
    const below = r.calls.filter(
      (c) => c.op === 'fillText' && (c.args[1] as number) < 300 && (c.args[2] as number) > y,
    );
    return { x, y, w, h, baselines: below.map((c) => c.args[2] as number) };
  }

  it.each([
    ['narrow', 600, 0],
    ['narrow', 600, 1],
    ['narrow', 600, 9],
    ['wide', 900, 0],
    ['wide', 900, 3],
  ])('%s, %i px wide, with %i areas', (_layout, width, count) => {
    const { y, h, baselines } = bottomLeft(width, count);
    expect(baselines.length).toBeGreaterThan(0);
    expect(Math.max(...baselines)).toBeLessThanOrEqual(y + h - 4);
    expect(y + h).toBeLessThanOrEqual(600);
  });
});

describe('what the overlay reads from the page', () => {
  const page = doc({
    repo: 'sharkdp/fd',
    commits: [
      commit({ t: '2026-08-28T10:05:00+02:00', s: 'first' }),
      commit({ t: '2026-09-02T23:40:00-07:00', s: '' }),
    ],
    signature: { ...SIGNATURE, days: 6 } as never,
  }) as unknown as NormalisedMeasurement;

  it.each([
    [0, { k: 0, date: null, time: null, subject: null }],
    [1, { k: 1, date: 'Aug 28, 2026', time: '10:05', subject: 'first' }],
    [2, { k: 2, date: 'Sep 2, 2026', time: '23:40', subject: null }],
  ])('at k = %i', (k, expected) => {
    expect(overlayState(page, k)).toMatchObject({
      ...expected,
      n: 2,
      commits: 2,
      days: 6,
      firstDate: 'Aug 28, 2026',
      lastDate: 'Sep 2, 2026',
    });
  });

  it('takes the theme as the page has it, each missing part from its fallback', () => {
    const style = { getPropertyValue: (name: string) => ({ '--ink': ' #111 ' })[name] ?? '' };
    expect(themeSnapshot(style as CSSStyleDeclaration)).toEqual({
      paper: '#f7f7f3',
      ink: '#111',
      ink2: '#6a7780',
      muted: '#9aa4ab',
      sans: 'system-ui, sans-serif',
      mono: 'ui-monospace, monospace',
    });
  });
});
