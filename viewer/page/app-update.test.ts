// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { POLL_MS, RECHECK_EVERY_MS, versionView, wireAppUpdate } from './app-update.ts';
import type { UpdateState } from './app-update.ts';

describe('versionView', () => {
  const c = '0.3.10';
  it.each<[string, UpdateState, object]>([
    [
      'ready, restarting',
      { current: c, version: '0.4.0', ready: true, asks_password: false },
      {
        kind: 'button',
        text: 'Restart to update to 0.4.0',
        title:
          'Tessaly 0.4.0 is downloaded and checked. It installs when the app closes; this restarts into it now.',
      },
    ],
    [
      'ready, asking for a password',
      { current: c, version: '0.4.0', ready: true, asks_password: true },
      {
        kind: 'button',
        text: 'Install 0.4.0',
        title:
          "Tessaly 0.4.0 is downloaded and checked. Installing it asks for this computer's administrator password.",
      },
    ],
    [
      'looking',
      { current: c, looking: true },
      {
        text: '0.3.10 · checking for updates…',
        title: 'Asking the site for a newer version.',
        again: true,
        link: false,
      },
    ],
    [
      'downloading',
      { current: c, version: '0.4.0', ready: false },
      {
        text: '0.3.10 · downloading 0.4.0…',
        title:
          'Tessaly 0.4.0 is downloading; a button to restart into it appears here when it is ready.',
        again: true,
      },
    ],
    [
      'failed',
      { current: c, failed: true },
      {
        text: '0.3.10 · could not check for updates',
        title: 'The site did not answer. Click to open it and download the latest version.',
        again: false,
        link: true,
      },
    ],
    [
      'a build without a release key',
      { current: c, failed: true, no_key: true },
      {
        text: '0.3.10 · does not update itself',
        title:
          'This build was made without a release key, so it never checks for updates. Newer versions are on the site.',
        again: false,
        link: false,
      },
    ],
    [
      'up to date',
      { current: c },
      { text: '0.3.10 · up to date', title: 'Tessaly 0.3.10 is the latest version.', link: false },
    ],
  ])('%s', (_name, state, expected) => {
    expect(versionView(state)).toMatchObject(expected);
  });
});

describe('version label and update button', () => {
  let states: UpdateState[];
  let calls: [string, Record<string, unknown>][];
  let installAnswer: Promise<unknown>;
  let clock: number;
  let win: EventTarget;
  const label = () => document.getElementById('app-version')!;
  const button = () => document.getElementById('update-app') as HTMLButtonElement;
  const named = (command: string) => calls.filter(([name]) => name === command);

  beforeEach(() => {
    vi.useFakeTimers();
    clock = 0;
    win = new EventTarget();
    document.body.innerHTML =
      '<span id="app-version" hidden></span><button id="update-app" type="button" hidden></button>';
    states = [];
    calls = [];
    installAnswer = new Promise(() => {});
  });

  afterEach(() => vi.useRealTimers());

  const invoke = (command: string, args: Record<string, unknown>) => {
    calls.push([command, args]);
    if (command === 'update_state')
      return Promise.resolve(states.length ? states.shift() : { current: 'x' });
    if (command === 'update_install') return installAnswer;
    return Promise.resolve(null);
  };
  const settle = () => vi.advanceTimersByTimeAsync(0);
  const wire = async () => {
    wireAppUpdate({
      invoke,
      label: label(),
      button: button(),
      site: 'https://tessaly.dev/',
      win,
      now: () => clock,
    });
    await settle();
  };

  it('asks again every 2 s while looking or downloading, then shows the button', async () => {
    states = [
      { current: '0.3.10', looking: true },
      { current: '0.3.10', version: '0.4.0', ready: false },
      { current: '0.3.10', version: '0.4.0', ready: true, asks_password: false },
    ];
    await wire();
    expect(label().textContent).toBe('0.3.10 · checking for updates…');
    expect(label().hidden).toBe(false);
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(label().textContent).toBe('0.3.10 · downloading 0.4.0…');
    await vi.advanceTimersByTimeAsync(POLL_MS);
    expect(label().hidden).toBe(true);
    expect(button().hidden).toBe(false);
    expect(button().textContent).toBe('Restart to update to 0.4.0');
    await vi.advanceTimersByTimeAsync(10 * POLL_MS);
    expect(named('update_state')).toHaveLength(3);
  });

  it('makes a failed check a link to the site, and takes the link away again', async () => {
    states = [{ current: '0.3.10', failed: true }];
    await wire();
    expect(label().classList.contains('link')).toBe(true);
    label().click();
    expect(named('open_link')).toEqual([['open_link', { url: 'https://tessaly.dev/' }]]);

    states = [{ current: '0.3.10' }];
    clock = 600_000;
    win.dispatchEvent(new Event('focus'));
    await settle();
    expect(label().textContent).toBe('0.3.10 · up to date');
    expect(label().classList.contains('link')).toBe(false);
    label().click();
    expect(named('open_link')).toHaveLength(1);
  });

  it('rechecks on focus or every 30 min only when 10 min have passed', async () => {
    await wire();
    clock = 5 * 60_000;
    win.dispatchEvent(new Event('focus'));
    await settle();
    expect(named('update_recheck')).toHaveLength(0);

    clock = 10 * 60_000;
    win.dispatchEvent(new Event('focus'));
    await settle();
    expect(named('update_recheck')).toHaveLength(1);
    expect(named('update_state')).toHaveLength(2);

    clock = 15 * 60_000;
    win.dispatchEvent(new Event('focus'));
    clock = 40 * 60_000;
    await vi.advanceTimersByTimeAsync(RECHECK_EVERY_MS);
    expect(named('update_recheck')).toHaveLength(2);
  });

  it('installs on a click, and offers the site when that fails', async () => {
    let refuse: (why: string) => void = () => {};
    installAnswer = new Promise((_resolve, reject) => (refuse = reject));
    states = [{ current: '0.3.10', version: '0.4.0', ready: true, asks_password: false }];
    await wire();
    button().click();
    expect(button().disabled).toBe(true);
    expect(button().textContent).toBe('Updating…');
    expect(named('update_install')).toHaveLength(1);

    refuse('The update could not be installed. The site has the new version to download.');
    await settle();
    expect(button().disabled).toBe(false);
    expect(button().textContent).toBe('Download it from the site');
    expect(button().title).toBe(
      'The update could not be installed. The site has the new version to download.',
    );
    button().click();
    expect(named('open_link')).toEqual([['open_link', { url: 'https://tessaly.dev/' }]]);
    expect(named('update_install')).toHaveLength(1);
  });

  it('shows nothing when the host gives no state', async () => {
    states = [null as unknown as UpdateState];
    await wire();
    expect(label().hidden).toBe(true);
    expect(button().hidden).toBe(true);
  });
});
