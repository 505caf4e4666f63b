// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import {
  createHeldCard,
  heldAction,
  heldNote,
  heldRows,
  nextAnchor,
  PARTNER_CHARS,
  type HeldCardDeps,
} from './card.ts';
import { isNear, placeCard } from './place.ts';
import type { HeldInfo, OrbitLike } from '../types.ts';

const info = (over: Partial<HeldInfo> = {}): HeldInfo => ({
  unit: 3,
  pinned: false,
  id: 'src/main.rs',
  area: 'core',
  lines: 12345,
  rate: 0.15,
  rework: 0.254,
  cc: { max: 12, mean: 3.1, long: 1 },
  x: 400,
  y: 300,
  partners: [],
  ...over,
});

const file: OrbitLike = { id: 'src/main.rs', area: 'core', files: [7], folder: null };
const folder: OrbitLike = {
  id: 'src/parser/',
  area: 'core',
  files: Array.from({ length: 1200 }, (_, i) => i),
  folder: 'src/parser',
};

describe('card content', () => {
  test('rows of a single file', () => {
    expect(heldRows(info(), file)).toEqual([
      { label: 'lines', value: '12,345' },
      { label: 'touched', value: '3 of the last 20 commits' },
      { label: 'being redone', value: '25 % of its recent change is deletion' },
      { label: 'peak complexity', value: 'CC 12 · halo' },
    ]);
  });

  test('rows of a folder orbit, untouched, unparsed, with partners', () => {
    const partners = [{ id: 'src/lib.rs', times: 4 }];
    const rows = heldRows(info({ rate: 0, cc: null, partners }), folder);
    expect(rows[0]).toEqual({ label: 'files', value: '1,200 in this folder' });
    expect(rows.find((r) => r.label === 'touched')).toMatchObject({
      value: 'not in the last 20 commits',
    });
    expect(rows.find((r) => r.label === 'peak complexity')).toMatchObject({ value: 'not parsed' });
    expect(rows.at(-1)).toEqual({ label: 'changes with', partners });
  });

  test.each([
    ['src/util/ (other files)', [9], '1 other file in this folder'],
    ['src/util/ (other files)', [9, 10], '2 other files in this folder'],
    ['src/util/', [9], '1 in this folder'],
  ])('a folder orbit %s of %j reads "%s"', (id, files, value) => {
    const rows = heldRows(info(), { id, area: 'core', files, folder: 'src/util' });
    expect(rows[0]).toEqual({ label: 'files', value });
  });

  test('a file without functions reads as the code panel does', () => {
    const rows = heldRows(info({ cc: { max: 0, mean: 0, long: 0 } }), file);
    expect(rows.find((r) => r.label === 'peak complexity')).toMatchObject({
      value: 'no functions parsed',
    });
  });

  test('a rework of 0.285 reads 29 %, as the panels round their percentages', () => {
    const rows = heldRows(info({ rework: 0.285 }), file);
    expect(rows.find((r) => r.label === 'being redone')).toMatchObject({
      value: '29 % of its recent change is deletion',
    });
  });

  test('CC 10 is not a halo', () => {
    const rows = heldRows(info({ cc: { max: 10, mean: 2, long: 0 } }), file);
    expect(rows.at(-1)).toEqual({ label: 'peak complexity', value: 'CC 10' });
  });

  test.each([
    [folder, true, { act: 'open', files: 1200 }, 'A folder drawn as one orbit.'],
    [folder, false, { act: 'open', files: 1200 }, 'A folder drawn as one orbit.'],
    [file, true, { act: 'code' }, 'Held still while you point at it.'],
    [file, false, null, 'Held still while you point at it.'],
  ])('actions and note of %o with a code panel: %s', (orbit, code, action, note) => {
    expect(heldAction(orbit, code)).toEqual(action);
    expect(heldNote(orbit)).toBe(note);
  });
});

describe('placement', () => {
  const p = { left: 0, right: 1200, stageHeight: 800, cardWidth: 268, cardHeight: 160 };
  const panels = { ...p, left: 390, right: 1010 };
  const squeezed = { ...p, left: 390, right: 600 };

  test.each([
    ['right of the head, centred on it', { x: 400, y: 300 }, null, p, [412, 220, 'right']],
    ['12 px below the top edge', { x: 400, y: 5 }, null, p, [412, 12, 'right']],
    ['12 px above the bottom edge', { x: 400, y: 790 }, null, p, [412, 628, 'right']],
    ['12 px from the left, left panel shut', { x: -50, y: 300 }, null, p, [12, 220, 'right']],
    [
      'clear of an open left panel',
      { x: 100, y: 300 },
      null,
      { ...p, left: 390 },
      [402, 220, 'right'],
    ],
    [
      'clear of the right panel',
      { x: 900, y: 300 },
      null,
      { ...p, right: 810 },
      [530, 220, 'right'],
    ],
    [
      'left of the head, away from the pointer',
      { x: 700, y: 300 },
      { x: 705, y: 302 },
      p,
      [420, 220, 'left'],
    ],
    [
      'left, where the right panel would push it over the head',
      { x: 900, y: 300 },
      null,
      panels,
      [620, 220, 'left'],
    ],
    [
      'right, where the left panel would push it over the head',
      { x: 420, y: 300 },
      { x: 400, y: 300 },
      panels,
      [432, 220, 'right'],
    ],
    [
      'below the head where neither side is free',
      { x: 500, y: 300 },
      null,
      squeezed,
      [320, 312, 'below'],
    ],
    [
      'above it when the pointer is below',
      { x: 500, y: 300 },
      { x: 500, y: 310 },
      squeezed,
      [320, 128, 'above'],
    ],
    [
      'right when nothing is free, the right bound winning',
      { x: 500, y: 165 },
      null,
      { ...squeezed, stageHeight: 330 },
      [320, 85, 'right'],
    ],
  ] as const)('%s', (_, head, pointer, bounds, [x, y, side]) =>
    expect(placeCard(head, pointer, bounds)).toEqual({ x, y, side }),
  );

  test('the card never lies over the head or the pointer where a side is free', () => {
    const card = (s: { x: number; y: number }) => ({ l: s.x, r: s.x + 268, t: s.y, b: s.y + 160 });
    for (let x = 400; x <= 1000; x += 20) {
      for (const dx of [-14, 0, 14]) {
        const head = { x, y: 450 };
        const pointer = { x: x + dx, y: 455 };
        const c = card(placeCard(head, pointer, panels));
        for (const q of [head, pointer]) {
          expect(q.x > c.l && q.x < c.r && q.y > c.t && q.y < c.b).toBe(false);
        }
      }
    }
  });

  test('the anchor absorbs head moves up to 24 px and follows another unit at once', () => {
    const a = nextAnchor(null, info());
    expect(nextAnchor(a, info({ x: 424, y: 300 }))).toBe(a);
    expect(nextAnchor(a, info({ x: 420, y: 316 }))).not.toBe(a);
    expect(nextAnchor(a, info({ unit: 4 }))).toEqual({ unit: 4, x: 400, y: 300 });
  });

  test('near means strictly inside the card widened 48 px towards the head, 12 away, 24 across', () => {
    const box = { left: 100, right: 368, top: 100, bottom: 260 };
    expect(isNear({ x: 53, y: 150 }, box, 'right')).toBe(true);
    expect(isNear({ x: 52, y: 150 }, box, 'right')).toBe(false);
    expect(isNear({ x: 379, y: 150 }, box, 'right')).toBe(true);
    expect(isNear({ x: 380, y: 150 }, box, 'right')).toBe(false);
    expect(isNear({ x: 200, y: 76 }, box, 'right')).toBe(false);
    expect(isNear({ x: 200, y: 283 }, box, 'right')).toBe(true);
    // a card left of the head takes the pointer coming from its right
    expect(isNear({ x: 415, y: 150 }, box, 'left')).toBe(true);
    expect(isNear({ x: 80, y: 150 }, box, 'left')).toBe(false);
    expect(isNear({ x: 200, y: 60 }, box, 'below')).toBe(true);
  });
});

describe('the card with a code panel', () => {
  let card: HTMLElement;
  let codeEl: HTMLElement;
  const code = { show: vi.fn(), hide: vi.fn() };
  const pin = vi.fn();
  const openFolder = vi.fn();
  let orbits: Record<number, OrbitLike>;

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = `
      <div id="stage"></div>
      <figure id="held" hidden><figcaption><span id="held-id"></span><span id="held-area"></span></figcaption>
      <dl id="held-nums"></dl><div class="held-actions" hidden></div><p class="held-note"></p></figure>
      <aside id="code-panel" hidden><button class="cp-x"></button></aside>`;
    card = document.getElementById('held')!;
    codeEl = document.getElementById('code-panel')!;
    orbits = { 3: file, 5: { ...file, id: 'src/other.rs', files: [9] }, 8: folder };
    code.show.mockClear();
    code.hide.mockClear();
    pin.mockClear();
    openFolder.mockClear();
  });
  afterEach(() => vi.useRealTimers());

  const make = (over: Partial<HeldCardDeps> = {}) =>
    createHeldCard({
      card,
      stage: document.getElementById('stage')!,
      left: null,
      right: null,
      codePanelElement: codeEl,
      codePanel: code,
      orbitAt: (u) => orbits[u],
      pin,
      openFolder,
      position: () => 42,
      ...over,
    });

  test('shows on a report, keeps document text as text, hides 350 ms after nothing', () => {
    const held = make();
    held.report(info({ id: '<img src=x>' }));
    expect(card.hidden).toBe(false);
    expect(card.querySelector('img')).toBeNull();
    expect(card.querySelector('#held-id')!.textContent).toBe('<img src=x>');
    held.report(null);
    vi.advanceTimersByTime(349);
    expect(card.hidden).toBe(false);
    vi.advanceTimersByTime(1);
    expect(card.hidden).toBe(true);
  });

  test('a long partner path is cut in the middle, keeps its file name and carries it whole as title', () => {
    const long = `${'deep/'.repeat(39)}partner.rs`;
    make().report(info({ partners: [{ id: long, times: 16 }] }));
    const row = card.querySelector<HTMLElement>('.partner')!;
    expect(row.title).toBe(long);
    const shown = row.querySelector('b')!.textContent!;
    expect([...shown].length).toBe(PARTNER_CHARS);
    expect(shown).toMatch(/^deep\/.*…\/partner\.rs$/);
    expect(row.lastElementChild!.textContent).toBe('16×');
  });

  test('rebuilds only when the numbers change', () => {
    const held = make();
    held.report(info());
    const first = card.querySelector('dd');
    held.report(info({ x: 410 }));
    expect(card.querySelector('dd')).toBe(first);
    held.report(info({ lines: 1 }));
    expect(card.querySelector('dd')).not.toBe(first);
  });

  test('a pinned file opens the code panel; closing keeps it shut until pinned anew', () => {
    const held = make();
    held.report(info({ pinned: true }));
    expect(code.show).toHaveBeenLastCalledWith(7, 42);
    codeEl.querySelector<HTMLElement>('.cp-x')!.click();
    code.show.mockClear();
    held.report(info({ pinned: true }));
    expect(code.show).not.toHaveBeenCalled();
    // unpinned, then pinned again: open again
    held.report(info({ pinned: false }));
    held.report(info({ pinned: true }));
    expect(code.show).toHaveBeenLastCalledWith(7, 42);
    // another file opens for that file
    codeEl.querySelector<HTMLElement>('.cp-x')!.click();
    held.report(info({ unit: 5, pinned: true }));
    expect(code.show).toHaveBeenLastCalledWith(9, 42);
  });

  test('a folder never opens the code panel; its button opens the folder', () => {
    const held = make();
    held.report(info({ unit: 8, pinned: true }));
    expect(code.show).not.toHaveBeenCalled();
    const button = card.querySelector<HTMLElement>('[data-act="open"]')!;
    expect(button.textContent).toBe('Open folder 1,200 files');
    button.click();
    expect(pin).toHaveBeenCalledWith(null);
    expect(openFolder).toHaveBeenCalledWith(folder);
  });

  test("pressing on the stage lets go of the card's own hold, so the click can pin", () => {
    const held = make();
    held.report(info());
    // a pointer just left of the card counts as near: the card holds the trail itself
    vi.spyOn(card, 'getBoundingClientRect').mockReturnValue(new DOMRect(412, 220, 268, 160));
    const stage = document.getElementById('stage')!;
    stage.dispatchEvent(new PointerEvent('pointermove', { clientX: 400, clientY: 300 }));
    expect(pin).toHaveBeenLastCalledWith(3);
    stage.dispatchEvent(new PointerEvent('pointerdown', { clientX: 400, clientY: 300 }));
    expect(pin).toHaveBeenLastCalledWith(null);
    // the Scene pins on the click; a real pin opens the code panel
    held.report(info({ pinned: true }));
    expect(code.show).toHaveBeenLastCalledWith(7, 42);
  });

  test.each([
    { from: 'stage', to: 'left', holds: false },
    { from: 'stage', to: null, holds: false }, // out of the window
    { from: 'held', to: 'left', holds: false },
    { from: 'stage', to: 'held', holds: true },
    { from: 'held', to: 'stage', holds: true },
  ])(
    "the card's own hold, the pointer leaving $from for $to: held $holds",
    ({ from, to, holds }) => {
      document.body.append(Object.assign(document.createElement('aside'), { id: 'left' }));
      const held = make();
      held.report(info());
      // near the card, on the panel's side of it: the leave is the last event either hears
      vi.spyOn(card, 'getBoundingClientRect').mockReturnValue(new DOMRect(412, 220, 268, 160));
      const at = { clientX: 400, clientY: 300 };
      const stage = document.getElementById('stage')!;
      stage.dispatchEvent(new PointerEvent('pointermove', at));
      expect(pin).toHaveBeenLastCalledWith(3);
      const relatedTarget = to === null ? null : document.getElementById(to);
      document
        .getElementById(from)!
        .dispatchEvent(new PointerEvent('pointerleave', { ...at, relatedTarget }));
      expect(pin).toHaveBeenLastCalledWith(holds ? 3 : null);
    },
  );

  test('Escape lets go of a real pin only, and hands the focus back from the card', () => {
    // its own pin: cards made by the tests above still listen on the window
    const ownPin = vi.fn();
    const returnFocus = vi.fn();
    const held = make({ pin: ownPin, returnFocus });
    const escape = () => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    held.report(info());
    escape();
    expect(ownPin).not.toHaveBeenCalled();
    held.report(info({ pinned: true }));
    expect(held.pinned()).toBe(3);
    card.querySelector<HTMLElement>('[data-act="code"]')!.focus();
    escape();
    expect(ownPin).toHaveBeenLastCalledWith(null);
    expect(returnFocus).toHaveBeenCalledOnce();
  });

  test('"View code" pins the held file for real, until the code panel closes', () => {
    const held = make();
    held.report(info());
    card.querySelector<HTMLElement>('[data-act="code"]')!.click();
    expect(pin).toHaveBeenCalledWith(3);
    held.report(info({ pinned: true }));
    expect(code.show).toHaveBeenLastCalledWith(7, 42);
    codeEl.querySelector<HTMLElement>('.cp-x')!.click();
    expect(pin).toHaveBeenLastCalledWith(null);
    // the pointer has gone: the Scene reports nothing and the card goes
    held.report(null);
    vi.advanceTimersByTime(350);
    expect(card.hidden).toBe(true);
  });
});
