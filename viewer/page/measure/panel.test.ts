// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { HOST_MEASURE_UNREADABLE } from '../../model/intake.ts';
import type { HostBridge, HostChannel } from '../../host/bridge.ts';
import { wireMeasurePanel, type PanelEnv } from './panel.ts';

const TEMPLATE = `
  <form id="measure" hidden>
    <input id="measure-target" /><button id="measure-go" type="submit">Measure</button>
    <button id="measure-cancel" type="button" hidden>Cancel</button>
    <button id="measure-folder" type="button">Choose a folder</button>
    <input id="measure-file" type="file" />
    <ol id="measure-log" hidden></ol>
    <p id="measure-progress" hidden><progress max="1" value="0"></progress><span></span></p>
    <p id="measure-keep" hidden><button id="measure-save"></button><span id="measure-saved"></span></p>
  </form>
  <section id="kept" hidden><div id="kept-list"></div></section>
  <section id="mine"></section>
  <a id="away" href="https://example.com/x">away</a><a id="here" href="/r/fd/">here</a>`;

type Handler = (args: Record<string, unknown>) => unknown;

function fakeBridge(handlers: Record<string, Handler>) {
  const calls: [string, Record<string, unknown>][] = [];
  const bridge: HostBridge = {
    invoke: async (command, args = {}) => {
      calls.push([command, args]);
      const handler = handlers[command];
      if (!handler) return null;
      return handler(args);
    },
    Channel: class implements HostChannel {
      onmessage: ((message: string) => void) | null = null;
    },
  };
  return { bridge, calls };
}

function env(overrides: Partial<PanelEnv> = {}) {
  let clock = 0;
  const e = {
    path: '/',
    go: vi.fn(),
    now: () => clock,
    accept: vi.fn(async () => undefined as string | undefined),
    ...overrides,
  };
  return { env: e, tick: (ms: number) => (clock += ms) };
}

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const logLines = () => [...$('measure-log').children].map((li) => [li.textContent, li.className]);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  document.body.innerHTML = TEMPLATE;
  sessionStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe('measuring', () => {
  test('relays progress, shows the time left, and opens the result with the form locked', async () => {
    let stages: HostChannel | undefined;
    let finish: (text: string) => void = () => {};
    const { bridge } = fakeBridge({
      measure: (args) => {
        stages = args.stages as HostChannel;
        return new Promise((resolve) => (finish = resolve));
      },
    });
    const { env: e, tick } = env();
    wireMeasurePanel(bridge, e);
    expect($('measure').hidden).toBe(false);
    expect($('mine').hidden).toBe(true);

    $<HTMLInputElement>('measure-target').value = '  /home/a/repo ';
    $('measure').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    stages!.onmessage!('[repository] a/repo');
    tick(5000);
    stages!.onmessage!('[2/5] commits 0/100');
    tick(20_000);
    stages!.onmessage!('[2/5] commits 50/100');
    expect($<HTMLInputElement>('measure-target').disabled).toBe(true);
    expect($('measure-progress').hidden).toBe(false);
    expect($('measure-progress').querySelector('progress')!.value).toBe(0.5);
    expect($('measure-progress').querySelector('span')!.textContent).toBe(
      'commits: 50 of 100 · about 20 s left',
    );
    stages!.onmessage!('[3/5] functions');
    expect($('measure-progress').hidden).toBe(true);

    finish('{"repo":"a/repo"}');
    await settle();
    expect(e.accept).toHaveBeenCalledWith('{"repo":"a/repo"}', HOST_MEASURE_UNREADABLE);
    expect(sessionStorage.getItem('tsy-measured')).toBe('1');
    expect(sessionStorage.getItem('tsy-open-at-end')).toBeNull(); // measured whole: from the start
    expect(logLines()).toEqual([
      ['measuring /home/a/repo', ''],
      ['[repository] a/repo', ''],
      ['[3/5] functions', ''],
      ['Measured. Opening it…', 'good'],
    ]);
    expect($<HTMLButtonElement>('measure-go').disabled).toBe(true);
  });

  // Each case: the panel waits `idle` ms after wiring, Measure is pressed, then each [ms, line]
  // arrives that many ms after the one before; the bar then reads `text`.
  test.each([
    [
      'a clone at 50 % after 1.2 s, long after wiring',
      60_000,
      [[1200, 'cloning 50%']],
      'cloning: 50 % downloaded · about 5 s left',
    ],
    [
      'a step timed from its own first line',
      0,
      [
        [30_000, '[1/5] files 2/2'],
        [10_000, '[2/5] commits 100/200'],
        [10_000, '[2/5] commits 150/200'],
      ],
      'commits: 150 of 200 · about 5 s left',
    ],
    [
      'after a step of its own, the clone restarts',
      0,
      [
        [5000, 'cloning 90%'],
        [1000, '[repository] a/b'],
        [2000, '[1/5] files 1/4'],
      ],
      'files: 1 of 4 · about 5 s left',
    ],
    [
      'the last step, half a second before its end',
      0,
      [
        [40_000, '[4/5] functions 9/10'],
        [100, '[5/5] writing 1/2'],
        [500, '[5/5] writing 10/11'],
      ],
      'writing: 10 of 11 · about 5 s left',
    ],
    [
      'a long step still says minutes',
      0,
      [
        [1000, '[2/5] commits 1/1000'],
        [60_000, '[2/5] commits 100/1000'],
      ],
      'commits: 100 of 1,000 · about 9 min left',
    ],
  ] as [string, number, [number, string][], string][])(
    'time left: %s',
    async (_name, idle, lines, text) => {
      let stages: HostChannel | undefined;
      const { bridge } = fakeBridge({
        measure: (args) => {
          stages = args.stages as HostChannel;
          return new Promise(() => {});
        },
      });
      const { env: e, tick } = env();
      wireMeasurePanel(bridge, e);
      tick(idle);
      $('measure').dispatchEvent(new Event('submit', { cancelable: true }));
      await settle();
      for (const [ms, line] of lines) {
        tick(ms);
        stages!.onmessage!(line);
      }
      expect($('measure-progress').querySelector('span')!.textContent).toBe(text);
    },
  );

  test('a failure or an unreadable result is logged and the form unlocked', async () => {
    const { bridge } = fakeBridge({
      measure: () => Promise.reject('Type a clone address, or choose a folder.'),
    });
    wireMeasurePanel(bridge, env().env);
    $('measure').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(logLines().at(-1)).toEqual(['Type a clone address, or choose a folder.', 'bad']);
    expect($<HTMLButtonElement>('measure-folder').disabled).toBe(false);

    document.body.innerHTML = TEMPLATE;
    const unreadable = fakeBridge({ measure: () => '[]' }).bridge;
    const refused = env({ accept: vi.fn(async () => 'cannot read') }).env;
    wireMeasurePanel(unreadable, refused);
    $('measure').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect(logLines().at(-1)).toEqual(['cannot read', 'bad']);
    expect(sessionStorage.getItem('tsy-measured')).toBeNull();
    expect($<HTMLButtonElement>('measure-go').disabled).toBe(false);
  });
  test('Cancel shows while measuring, asks the host to stop, and the answer unlocks', async () => {
    let refuse: (message: string) => void = () => {};
    const { bridge, calls } = fakeBridge({
      measure: () => new Promise((_, reject) => (refuse = reject)),
      measure_cancel: () => {
        refuse('Measuring was cancelled; nothing was kept.');
        return null;
      },
    });
    wireMeasurePanel(bridge, env().env);
    expect($('measure-cancel').hidden).toBe(true);
    $('measure').dispatchEvent(new Event('submit', { cancelable: true }));
    await settle();
    expect($('measure-cancel').hidden).toBe(false);
    $('measure-cancel').click();
    expect($<HTMLButtonElement>('measure-cancel').disabled).toBe(true);
    await settle();
    expect(calls.map(([command]) => command).slice(-2)).toEqual(['measure', 'measure_cancel']);
    expect(logLines().at(-1)).toEqual(['Measuring was cancelled; nothing was kept.', 'bad']);
    expect($('measure-cancel').hidden).toBe(true);
    expect($<HTMLButtonElement>('measure-go').disabled).toBe(false);
  });
});

describe('choosing and saving', () => {
  test('the chosen folder goes into the field; a cancelled choice leaves it', async () => {
    let answer: string | null = '/home/a/repo';
    const { bridge } = fakeBridge({ pick_folder: () => answer });
    wireMeasurePanel(bridge, env().env);
    $('measure-folder').click();
    await settle();
    expect($<HTMLInputElement>('measure-target').value).toBe('/home/a/repo');
    answer = null;
    $('measure-folder').click();
    await settle();
    expect($<HTMLInputElement>('measure-target').value).toBe('/home/a/repo');
  });

  test('saving is offered on /open/ for a measured document only, and says where', async () => {
    const outcomes: unknown[] = ['/home/a/tessaly-fd.html', null, 'It could not be saved there: x'];
    const { bridge } = fakeBridge({
      save_measurement: () => {
        const next = outcomes.shift();
        return typeof next === 'string' && next.startsWith('It') ? Promise.reject(next) : next;
      },
    });
    wireMeasurePanel(bridge, env({ path: '/open/' }).env);
    expect($('measure-keep').hidden).toBe(true);

    document.body.innerHTML = TEMPLATE;
    sessionStorage.setItem('tsy-measured', '1');
    wireMeasurePanel(bridge, env({ path: '/open/' }).env);
    expect($('measure-keep').hidden).toBe(false);
    const said = [];
    for (let i = 0; i < 3; i++) {
      $('measure-save').click();
      await settle();
      said.push($('measure-saved').textContent);
    }
    expect(said).toEqual([
      'Saved to /home/a/tessaly-fd.html.',
      'Saved to /home/a/tessaly-fd.html.',
      'It could not be saved there: x',
    ]);
  });
});

describe('kept measurements', () => {
  const listing = [
    { key: 'a_b', repo: 'a/b', commits: 1234, at: Date.UTC(2026, 7, 28, 23), open: true },
    { key: 'c', repo: 'c', commits: 1, at: 5, open: false },
    { repo: 'no key' },
  ];
  const namesakes = [
    { key: 'jq', repo: 'jq', commits: 3, at: 9, open: false, source: '/home/a/repos/jq' },
    { key: 'jq-2', repo: 'jq', commits: 4, at: 8, open: false, source: '/home/a/other/jq' },
  ];

  test('are listed with their line, marked open on /open/ only', async () => {
    const { bridge } = fakeBridge({ measurements: () => listing });
    wireMeasurePanel(bridge, env({ path: '/open/' }).env);
    await settle();
    const cards = [...$('kept-list').children] as HTMLElement[];
    expect($('kept').hidden).toBe(false);
    expect(cards.map((c) => [c.className, c.querySelector('a')!.title])).toEqual([
      ['card on', 'a/b'],
      ['card', 'c'],
    ]);
    expect(cards.map((c) => c.querySelector('.card-n')!.textContent)).toEqual([
      '1,234 commits · measured Aug 28, 2026',
      '1 commit · measured Jan 1, 1970',
    ]);
    // Without a known source there is nothing to measure again from.
    expect($('kept-list').querySelector('.kept-again')).toBeNull();
  });

  test('two of one name show where each came from; Measure again measures that one', async () => {
    let finish: (text: string) => void = () => {};
    const { bridge, calls } = fakeBridge({
      measurements: () => namesakes,
      measure: () => new Promise((resolve) => (finish = resolve)),
    });
    const { env: e } = env();
    wireMeasurePanel(bridge, e);
    await settle();
    const cards = [...$('kept-list').children] as HTMLElement[];
    expect(cards.map((c) => c.querySelector('.card-s')!.textContent)).toEqual([
      '/home/a/repos/jq',
      '/home/a/other/jq',
    ]);

    cards[1].querySelector<HTMLButtonElement>('.kept-again')!.click();
    await settle();
    // While it runs, a second click starts nothing.
    cards[0].querySelector<HTMLButtonElement>('.kept-again')!.click();
    await settle();
    const measures = calls.filter(([command]) => command === 'measure');
    expect(measures.map(([, args]) => args.target)).toEqual(['/home/a/other/jq']);
    // Brought up to date from the kept state: the page opens at the new end.
    (measures[0][1].stages as HostChannel).onmessage!(
      '[resume] 4 commits kept, the rest read anew',
    );
    expect($<HTMLInputElement>('measure-target').value).toBe('/home/a/other/jq');
    expect(logLines()[0]).toEqual(['measuring /home/a/other/jq', '']);
    finish('{"repo":"jq"}');
    await settle();
    expect(e.accept).toHaveBeenCalledWith('{"repo":"jq"}', HOST_MEASURE_UNREADABLE);
    expect(sessionStorage.getItem('tsy-open-at-end')).toBe('1');
  });

  test('Remove arms for 4000 ms, a click while armed removes, a late one arms again', async () => {
    vi.useFakeTimers();
    const { bridge, calls } = fakeBridge({ measurements: () => listing.slice(1, 2) });
    wireMeasurePanel(bridge, env().env);
    await vi.runOnlyPendingTimersAsync();
    const button = () => $('kept-list').querySelector<HTMLButtonElement>('.kept-drop')!;
    const removals = () => calls.filter(([command]) => command === 'remove_measurement');

    button().click();
    expect([button().textContent, button().classList.contains('armed')]).toEqual(['Remove?', true]);
    vi.advanceTimersByTime(4000);
    expect([button().textContent, button().classList.contains('armed')]).toEqual(['Remove', false]);
    button().click();
    expect(removals()).toEqual([]);
    button().click();
    await vi.runOnlyPendingTimersAsync();
    expect(removals()).toEqual([['remove_measurement', { key: 'c' }]]);
    // Filled again after the removal.
    expect(calls.filter(([command]) => command === 'measurements')).toHaveLength(2);
  });

  test('removing the open one on /open/ goes home; a refusal shows on the button', async () => {
    const failing = fakeBridge({
      measurements: () => listing,
      remove_measurement: (args) =>
        args.key === 'c' ? Promise.reject('It could not be deleted: busy') : null,
    });
    const { env: e } = env({ path: '/open/' });
    wireMeasurePanel(failing.bridge, e);
    await settle();
    const [first, second] = [...$('kept-list').querySelectorAll<HTMLButtonElement>('.kept-drop')];
    second.click();
    second.click();
    await settle();
    expect(second.textContent).toBe('It could not be deleted: busy');
    first.click();
    first.click();
    await settle();
    expect(e.go).toHaveBeenCalledWith('/');
  });
});

describe('reopening and links', () => {
  test('the last measurement reopens once per tab, and never from /open/', async () => {
    const { bridge, calls } = fakeBridge({
      last_measurement: () => 'a_b',
      open_measurement: () => '{"repo":"a/b"}',
    });
    const first = env().env;
    wireMeasurePanel(bridge, first);
    await settle();
    expect(calls.filter(([c]) => c === 'open_measurement')).toEqual([
      ['open_measurement', { key: 'a_b' }],
    ]);
    expect(first.accept).toHaveBeenCalledTimes(1);
    expect(sessionStorage.getItem('tsy-measured')).toBe('1');

    wireMeasurePanel(bridge, env().env);
    await settle();
    expect(calls.filter(([c]) => c === 'last_measurement')).toHaveLength(1);

    sessionStorage.clear();
    wireMeasurePanel(bridge, env({ path: '/open/' }).env);
    await settle();
    expect(calls.filter(([c]) => c === 'last_measurement')).toHaveLength(1);
    expect(sessionStorage.getItem('tsy-reopened')).toBe('1');
  });

  test('links to other origins go to open_link; the page’s own are followed', () => {
    const { bridge, calls } = fakeBridge({});
    wireMeasurePanel(bridge, env().env);
    const away = new MouseEvent('click', { bubbles: true, cancelable: true });
    $('away').dispatchEvent(away);
    const here = new MouseEvent('click', { bubbles: true, cancelable: true });
    $('here').dispatchEvent(here);
    expect([away.defaultPrevented, here.defaultPrevented]).toEqual([true, false]);
    expect(calls.filter(([c]) => c === 'open_link')).toEqual([
      ['open_link', { url: 'https://example.com/x' }],
    ]);
  });
});
