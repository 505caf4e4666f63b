// @vitest-environment happy-dom
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { areasCountText, buildAreasList, toggleArea, wireAreasFilter } from './colour/areas.ts';
import { AREAS, commit } from './__fixtures__/doc.ts';
import { footerTexts, wireFooter } from './footer/footer.ts';
import { readAddLine } from './site.ts';
import { initialPanelOpen, tabKeyTarget, wirePanels, wireTabs } from './tabs.ts';

beforeEach(() => {
  localStorage.clear();
  document.body.innerHTML = '';
});

describe('tabs and panels', () => {
  const right = () => {
    document.body.innerHTML = `
      <aside id="right"><button class="handle"><span class="handle-label">Time</span></button>
        <button role="tab" data-tab="time">Time</button><button role="tab" data-tab="files">Units</button>
        <div id="stats" hidden></div>
        <section id="time" data-active></section><section id="files"></section></aside>`;
    return document.getElementById('right')!;
  };

  test('the stored tab is chosen, shown, labelled on the handle and stored again', () => {
    localStorage.setItem('tsy-tab-right', 'files');
    const tabs = wireTabs(right(), 'right', document.getElementById('stats'));
    expect(tabs.active()).toBe('files');
    expect(document.getElementById('files')!.hasAttribute('data-active')).toBe(true);
    expect(document.getElementById('time')!.hasAttribute('data-active')).toBe(false);
    expect(document.querySelector('.handle-label')!.textContent).toBe('Units');
    expect(document.getElementById('stats')!.hidden).toBe(false);
    document.querySelector<HTMLElement>('[data-tab="time"]')!.click();
    expect(localStorage.getItem('tsy-tab-right')).toBe('time');
    expect(document.getElementById('stats')!.hidden).toBe(true);
  });

  test('a stored tab that no longer exists falls back to the first and stores it', () => {
    localStorage.setItem('tsy-tab-right', 'gone');
    wireTabs(right(), 'right', null);
    expect(localStorage.getItem('tsy-tab-right')).toBe('time');
    expect(document.querySelector('[data-tab="time"]')!.getAttribute('aria-selected')).toBe('true');
  });

  test.each([
    [null, 1100, false],
    [null, 1101, true],
    ['open', 400, true],
    ['shut', 2000, false],
    ['weird', 2000, false],
  ])('stored %s at %d px opens: %s', (stored, width, open) => {
    expect(initialPanelOpen(stored, width)).toBe(open);
  });

  test('a handle click flips and stores the state; a shut panel takes its controls out of reach', () => {
    const panel = right();
    localStorage.setItem('tsy-panel-right', 'open');
    wirePanels({ right: panel });
    const handle = panel.querySelector<HTMLElement>('.handle')!;
    const tab = panel.querySelector<HTMLElement>('[role="tab"]')!;
    expect(tab.inert).toBe(false);
    handle.click();
    expect(panel.classList.contains('shut')).toBe(true);
    expect(handle.getAttribute('aria-expanded')).toBe('false');
    expect(localStorage.getItem('tsy-panel-right')).toBe('shut');
    expect(tab.inert).toBe(true);
    expect(handle.inert).toBe(false);
  });

  test('in a narrow window only one panel opens: the left gives way at load, opening one shuts the other', () => {
    document.body.innerHTML = ['left', 'right']
      .map(
        (side) =>
          `<aside id="${side}"><button class="handle"></button><div class="tabs"></div></aside>`,
      )
      .join('');
    const left = document.getElementById('left')!;
    const right = document.getElementById('right')!;
    localStorage.setItem('tsy-panel-left', 'open');
    localStorage.setItem('tsy-panel-right', 'open');
    const width = vi.spyOn(window, 'innerWidth', 'get').mockReturnValue(700);
    wirePanels({ left, right });
    expect([left, right].map((p) => p.classList.contains('shut'))).toEqual([true, false]);
    expect(localStorage.getItem('tsy-panel-left')).toBe('shut');
    left.querySelector<HTMLElement>('.handle')!.click();
    expect([left, right].map((p) => p.classList.contains('shut'))).toEqual([false, true]);
    // wide enough for both: opening one leaves the other open
    width.mockReturnValue(1400);
    right.querySelector<HTMLElement>('.handle')!.click();
    expect([left, right].map((p) => p.classList.contains('shut'))).toEqual([false, false]);
    width.mockRestore();
  });

  test.each([
    ['ArrowRight', 4, 0],
    ['ArrowLeft', 0, 4],
    ['ArrowRight', 1, 2],
    ['Home', 3, 0],
    ['End', 1, 4],
    ['Enter', 1, null],
  ])('%s on tab %d of 5 moves to %s', (key, at, to) => {
    expect(tabKeyTarget(key, at, 5)).toBe(to);
  });

  test('the tab row is one keyboard stop, and its arrows select without reaching the page', () => {
    const tabs = wireTabs(right(), 'right', null);
    const [time, units] = document.querySelectorAll<HTMLElement>('[role="tab"]');
    expect([time.tabIndex, units.tabIndex]).toEqual([0, -1]);
    const page = vi.fn();
    window.addEventListener('keydown', page);
    time.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
    window.removeEventListener('keydown', page);
    expect(tabs.active()).toBe('files');
    expect([time.tabIndex, units.tabIndex]).toEqual([-1, 0]);
    expect(page).not.toHaveBeenCalled();
  });
});

describe('areas filter', () => {
  test('hidden names keep the order they were hidden in', () => {
    expect(toggleArea(toggleArea(['docs'], 'core'), 'docs')).toEqual(['core']);
    expect(areasCountText(0, 4)).toBe('Every area is drawn. Click one to hide its trails.');
    expect(areasCountText(2, 4)).toBe('2 of 4 areas hidden');
  });

  test('the stored set is applied at load, clicks change it, and it is kept per slug', () => {
    document.body.innerHTML =
      '<ul id="areas"></ul><span id="count"></span><button id="all" hidden></button>';
    const list = document.getElementById('areas')!;
    buildAreasList(list, AREAS);
    localStorage.setItem('tsy-hidden-tiny', '["docs"]');
    const setHidden = vi.fn();
    wireAreasFilter(
      list,
      document.getElementById('count'),
      document.getElementById('all'),
      'tiny',
      setHidden,
    );
    expect(setHidden).toHaveBeenLastCalledWith(['docs']);
    const button = (name: string) => list.querySelector<HTMLElement>(`[data-area="${name}"]`)!;
    expect(button('docs').getAttribute('aria-pressed')).toBe('false');
    expect(document.getElementById('all')!.hidden).toBe(false);
    button('core').click();
    expect(localStorage.getItem('tsy-hidden-tiny')).toBe('["docs","core"]');
    expect(document.getElementById('count')!.textContent).toBe('2 of 4 areas hidden');
    document.getElementById('all')!.click();
    expect(setHidden).toHaveBeenLastCalledWith([]);
    expect(document.getElementById('all')!.hidden).toBe(true);
    expect(localStorage.getItem('tsy-hidden-other')).toBeNull();
  });

  test('names shared from another document with the same slug are kept but not counted', () => {
    document.body.innerHTML =
      '<ul id="areas"></ul><span id="count"></span><button id="all" hidden></button>';
    const list = document.getElementById('areas')!;
    buildAreasList(list, AREAS);
    localStorage.setItem('tsy-hidden-tiny', '["web","docs"]');
    wireAreasFilter(
      list,
      document.getElementById('count'),
      document.getElementById('all'),
      'tiny',
      vi.fn(),
    );
    expect(document.getElementById('count')!.textContent).toBe('1 of 4 areas hidden');
    list.querySelector<HTMLElement>('[data-area="docs"]')!.click();
    expect(document.getElementById('count')!.textContent).toBe(
      'Every area is drawn. Click one to hide its trails.',
    );
    expect(document.getElementById('all')!.hidden).toBe(true);
    expect(localStorage.getItem('tsy-hidden-tiny')).toBe('["web"]');
  });

  test('a stored value that is not a list of names reads as nothing hidden', () => {
    document.body.innerHTML = '<ul id="areas"></ul>';
    const list = document.getElementById('areas')!;
    buildAreasList(list, AREAS);
    localStorage.setItem('tsy-hidden-x', '{"not":"a list"}');
    const setHidden = vi.fn();
    wireAreasFilter(list, null, null, 'x', setHidden);
    expect(setHidden).toHaveBeenLastCalledWith([]);
  });
});

describe('footer', () => {
  const commits = [
    commit({ t: '2026-08-28T09:05:00-04:00', s: 'first' }),
    commit({ t: '2026-08-29T23:59:00+02:00', s: 'second' }),
    commit({ t: '2026-09-01T00:01:00Z', s: 'third' }),
  ];

  test.each([
    [0, { tl: 'commit 0 of 3', dateline: 'Aug 28, 2026', status: 'empty repository' }],
    [2, { tl: 'commit 2 of 3', dateline: 'Aug 29, 2026 · 23:59', status: 'second' }],
    [3, { tl: 'commit 3 of 3', dateline: 'Sep 1, 2026 · 00:01', status: 'end of history' }],
  ])('texts at k = %d', (k, texts) => expect(footerTexts(commits, k)).toMatchObject(texts));

  test('a long history groups its counts, but the counter stays a plain number', () => {
    const long = Array.from({ length: 3723 }, (_, i) => commit({ t: commits[0].t, s: `c${i}` }));
    expect(footerTexts(long, 1234)).toMatchObject({ tl: 'commit 1,234 of 3,723', commitN: '1234' });
  });

  function fakeScene() {
    const s = {
      N: 3,
      k: 0,
      on: true,
      setK: vi.fn((k: number) => (s.k = Math.max(0, Math.min(3, k)))),
      step: vi.fn((n: number) => s.setK(s.k + n)),
      toggle: vi.fn(() => {
        if (s.k >= 3) s.setK(0);
        return (s.on = !s.on);
      }),
      restart: vi.fn(() => {
        s.setK(0);
        s.on = true;
      }),
      setSpeed: vi.fn(),
      setPace: vi.fn(),
      playing: () => s.on,
      zoom: vi.fn(),
      reset: vi.fn(),
      spin: vi.fn(() => true),
    };
    return s;
  }

  function mount() {
    document.body.innerHTML = `<button id="play">Pause</button><button id="step"></button>
      <button id="restart"></button><button id="spin"></button><input id="scrub" type="range" max="3" />
      <input id="speed" type="range" /><span id="speedv"></span>
      <button id="pace" aria-pressed="false">by commit</button><input id="field" type="text" />`;
    const el = (id: string) => document.getElementById(id)!;
    const scene = fakeScene();
    const footer = wireFooter(
      scene,
      commits,
      {
        play: el('play'),
        step: el('step'),
        restart: el('restart'),
        zin: null,
        zout: null,
        recenter: null,
        spin: el('spin'),
        scrub: el('scrub') as HTMLInputElement,
        speed: el('speed') as HTMLInputElement,
        speedv: el('speedv'),
        pace: el('pace'),
        commitN: null,
        tl: null,
        dateline: null,
        statusline: null,
      },
      () => scene.k,
    );
    return { scene, footer, el };
  }

  const key = (k: string, target: EventTarget = window) =>
    target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));

  test('manual moves pause and read "Play"; restart reads "Pause"', () => {
    const { scene, el } = mount();
    const scrub = el('scrub') as HTMLInputElement;
    scrub.value = '0';
    scrub.dispatchEvent(new Event('input'));
    expect(scene.on).toBe(false);
    expect(el('play').textContent).toBe('Play');
    el('restart').click();
    expect(el('play').textContent).toBe('Pause');
    el('step').click();
    expect([scene.k, scene.on, el('play').textContent]).toEqual([1, false, 'Play']);
  });

  test('pausing at the end keeps the position', () => {
    const { scene, footer, el } = mount();
    scene.k = 3;
    footer.jump(2);
    expect([scene.k, scene.on, el('play').textContent]).toEqual([2, false, 'Play']);
  });

  test.each([
    ['still playing its last period', true],
    ['stopped at the end', false],
  ])('"Play" at the end plays again from the start when the Scene is %s', (_, playing) => {
    const { scene, footer, el } = mount();
    scene.k = 3;
    scene.on = playing;
    footer.show(3);
    el('play').click();
    expect([scene.k, scene.on, el('play').textContent]).toEqual([0, true, 'Pause']);
  });

  test('reaching the end reads "Play"; a position of 0 while playing reads "Pause"', () => {
    const { footer, el } = mount();
    footer.show(3);
    expect(el('play').textContent).toBe('Play');
    footer.show(0);
    expect(el('play').textContent).toBe('Pause');
  });

  test('keyboard acts, except on input elements', () => {
    const { scene, el } = mount();
    expect(key(' ')).toBe(false); // default suppressed
    expect(scene.toggle).toHaveBeenCalledTimes(1);
    key('ArrowRight');
    expect(scene.k).toBe(1);
    key('ArrowLeft');
    expect([scene.k, el('play').textContent]).toEqual([0, 'Play']);
    key('+');
    key('=');
    key('-');
    expect(scene.zoom.mock.calls).toEqual([[1.25], [1.25], [0.8]]);
    key('0');
    expect(scene.reset).toHaveBeenCalledTimes(1);
    key('ArrowRight', el('field'));
    key(' ', el('scrub'));
    expect([scene.k, scene.toggle.mock.calls.length]).toEqual([0, 1]);
  });

  test('keys inside an open dialog are left to the dialog', () => {
    const { scene } = mount();
    document.body.insertAdjacentHTML(
      'beforeend',
      '<dialog open><button id="go">Go</button></dialog>',
    );
    const go = document.getElementById('go')!;
    expect(key(' ', go)).toBe(true); // Space still presses the dialog's button
    key('ArrowRight', go);
    key('0', go);
    expect([scene.toggle.mock.calls.length, scene.k, scene.reset.mock.calls.length]).toEqual([
      0, 0, 0,
    ]);
  });

  test('the speed slider starts at 1× and runs in quarters to 6×, then faster', () => {
    const { scene, el } = mount();
    const speed = el('speed') as HTMLInputElement;
    expect([speed.min, speed.max, speed.value, el('speedv').textContent]).toEqual([
      '0',
      '37',
      '3',
      '1×',
    ]);
    const at = (stop: number) => {
      speed.value = String(stop);
      speed.dispatchEvent(new Event('input'));
      return [scene.setSpeed.mock.lastCall?.[0], el('speedv').textContent];
    };
    expect(at(0)).toEqual([0.25, '0.25×']);
    expect(at(4)).toEqual([1.25, '1.25×']);
    expect(at(23)).toEqual([6, '6×']);
    expect(at(24)).toEqual([8, '8×']);
    expect(at(37)).toEqual([480, '480×']);
    expect(speed.getAttribute('aria-valuetext')).toBe('480×');
  });

  test('the pace button plays by time, then by commit again', () => {
    const { scene, el } = mount();
    const pace = el('pace');
    pace.click();
    expect(scene.setPace).toHaveBeenLastCalledWith('time');
    expect([pace.textContent, pace.getAttribute('aria-pressed')]).toEqual(['by time', 'true']);
    pace.click();
    expect(scene.setPace).toHaveBeenLastCalledWith('commit');
    expect([pace.textContent, pace.getAttribute('aria-pressed')]).toEqual(['by commit', 'false']);
  });
});

describe('add stream lines', () => {
  test.each([
    ['{"stage":"cloning"}', { kind: 'stage', text: 'cloning' }],
    ['{"error":"no such repository"}', { kind: 'error', text: 'no such repository' }],
    [
      '{"done":true,"slug":"fd","title":"sharkdp/fd"}',
      { kind: 'done', text: 'sharkdp/fd is in. Opening it…', slug: 'fd' },
    ],
    ['not json', null],
    ['null', null],
  ])('%s', (line, out) => expect(readAddLine(line)).toEqual(out));
});
