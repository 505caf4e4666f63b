import { readdirSync, readFileSync } from 'node:fs';
import { describe, expect, test } from 'vitest';
import { contrast, parseHex, surface, textVariables, themes, type Layer } from './contrast.ts';

const STYLES = 'assets/styles';
const sheets = readdirSync(STYLES)
  .filter((f) => f.endsWith('.css'))
  .map((f) => readFileSync(`${STYLES}/${f}`, 'utf8'));
const theme = themes(readFileSync(`${STYLES}/theme.css`, 'utf8'));

// Text smaller than 18 px needs 4.5:1; every text colour below is used at small sizes.
const MINIMUM = 4.5;

const PANEL: Layer[] = ['--paper', '--panel']; // header, panels, footer, held card, notes
const SOLID: Layer[] = ['--paper', '--panel-solid']; // buttons, handles, code panel, dialogs
const tinted = (base: Layer[], mix: string, share: number): Layer[] => [...base, { mix, share }];

/** Every text colour with every surface it is drawn on. */
const PAIRS: [text: string, where: string, on: Layer[]][] = [
  ['--ink', 'the page', ['--paper']],
  ['--ink', 'a panel', PANEL],
  ['--ink', 'a button or the code panel', SOLID],
  ['--ink', 'an added code line', tinted(SOLID, '--add', 0.14)],
  ['--ink', 'a deleted code line', tinted(SOLID, '--del', 0.09)],
  ['--ink', 'a knot line', tinted(SOLID, '--gold', 0.07)],
  ['--ink-2', 'the page', ['--paper']],
  ['--ink-2', 'a panel', PANEL],
  ['--ink-2', 'a button or the code panel', SOLID],
  ['--ink-2', 'a hovered log row', tinted(PANEL, '--ink', 0.06)],
  ['--ink-2', 'the number of an added code line', tinted(SOLID, '--add', 0.14)],
  ['--ink-2', 'the number of a deleted code line', tinted(SOLID, '--del', 0.09)],
  ['--ink-2', 'the number of a knot line', tinted(SOLID, '--gold', 0.07)],
  ['--muted', 'a panel', PANEL],
  ['--muted', 'the code panel', SOLID],
  ['--paper', 'a primary button', ['--ink']],
  ['--panel-solid', 'a "high" pill', ['--del']],
  ['--gold-text', 'the header or a card', PANEL],
  ['--gold-text', 'the selected card', tinted(PANEL, '--teal', 0.1)],
  ['--gold-text', 'a knot line', tinted(SOLID, '--gold', 0.07)],
  ['--teal-text', 'the page', ['--paper']],
  ['--teal-text', 'a panel', PANEL],
  ['--teal-text', 'the selected card', tinted(PANEL, '--teal', 0.1)],
  ['--add-text', 'a panel', PANEL],
  ['--add-text', 'an "ok" pill', tinted(PANEL, '--add', 0.14)],
  ['--del-text', 'a panel', PANEL],
  ['--del-text', 'an armed button', SOLID],
  ['--del-text', 'a deleted code line', tinted(SOLID, '--del', 0.09)],
  ['--warn-text', 'a panel', PANEL],
  ['--warn-text', 'a "watch" pill', tinted(PANEL, '--warn', 0.16)],
];

describe('text contrast of both themes', () => {
  test.each(
    (['light', 'dark'] as const).flatMap((name) =>
      PAIRS.map(([text, where, on]) => [name, text, where, on] as const),
    ),
  )('%s: %s on %s', (name, text, _where, on) => {
    const [r, g, b] = parseHex(theme[name][text]);
    expect(contrast([r, g, b], surface(theme[name], on))).toBeGreaterThanOrEqual(MINIMUM);
  });

  test('every colour the style sheets give text is in the table', () => {
    const checked = new Set(PAIRS.map(([text]) => text));
    const used = new Set(sheets.flatMap((css) => [...textVariables(css)]));
    expect([...used].filter((v) => !checked.has(v))).toEqual([]);
  });
});

test.each([
  ['#000000', '#ffffff', 21],
  ['#777777', '#ffffff', 4.48],
  ['#ffffff', '#ffffff', 1],
])('the contrast of %s on %s is %d:1', (a, b, ratio) => {
  const rgb = (hex: string) => parseHex(hex).slice(0, 3) as [number, number, number];
  expect(contrast(rgb(a), rgb(b))).toBeCloseTo(ratio, 2);
});

test('a translucent layer is composited over the one below', () => {
  const t = { '--a': '#000000', '--b': '#ffffff80' };
  expect(surface(t, ['--a', '--b']).map(Math.round)).toEqual([128, 128, 128]);
  expect(surface(t, ['--a', { mix: '--b', share: 0.5 }]).map(Math.round)).toEqual([64, 64, 64]);
});
