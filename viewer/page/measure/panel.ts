// The page side of the desktop app: the measure form of the Corpus tab, its log and progress,
// the kept measurements, reopening the last one, saving the open one, and links that leave the
// page. Wired only when the host's bridge object is present.
import {
  acceptText,
  HOST_MEASURE_UNREADABLE,
  HOST_REOPEN_UNREADABLE,
  MEASURED_KEY,
} from '../../model/intake.ts';
import { siteAddress, wireAppUpdate } from '../app-update.ts';
import { byId } from '../dom.ts';
import { takeFile } from '../drop-zone.ts';
import { KEYS, readKey, removeKey, writeKey } from '../storage.ts';
import { wireTwoClick } from '../two-click.ts';
import { failureText, type HostBridge } from '../../host/bridge.ts';
import { keptCard, readKeptEntries } from './kept-list.ts';
import { fractionOf, progressText, readProgressLine } from './progress.ts';
import { interceptOutgoingLinks } from './links.ts';

/** The engine's line for a run that went on from a kept measurement. */
const RESUMED = /^\[resume\] [\d,]+ commits kept/;

export interface PanelEnv {
  /** The page's own path ("/open/" for a held document). */
  path: string;
  go: (path: string) => void;
  /** Milliseconds of a steady clock. */
  now: () => number;
  accept: (text: string, failureMessage: string) => Promise<string | undefined>;
}

function browserEnv(): PanelEnv {
  return {
    path: location.pathname,
    go: (path) => location.assign(path),
    now: () => performance.now(),
    accept: (text, message) => acceptText(text, message),
  };
}

function forgetMeasured(): void {
  try {
    sessionStorage.removeItem(MEASURED_KEY);
  } catch {
    // per-tab storage refused: nothing was kept either
  }
}

interface Log {
  add(text: string, cls?: 'good' | 'bad'): void;
  start(): void;
  show(): void;
}

function createLog(list: HTMLElement | null): Log {
  return {
    add(text, cls) {
      if (!list) return;
      const item = document.createElement('li');
      item.textContent = text;
      if (cls) item.className = cls;
      list.append(item);
      list.scrollTop = list.scrollHeight;
    },
    start() {
      if (!list) return;
      list.hidden = false;
      list.replaceChildren();
    },
    show() {
      if (list) list.hidden = false;
    },
  };
}

export function wireMeasurePanel(bridge: HostBridge, env: PanelEnv = browserEnv()): void {
  const onOpenPage = env.path === '/open/';
  const mine = byId('mine');
  if (mine) mine.hidden = true;
  const form = byId<HTMLFormElement>('measure');
  if (form) form.hidden = false;

  const target = byId<HTMLInputElement>('measure-target');
  const go = byId<HTMLButtonElement>('measure-go');
  const folder = byId<HTMLButtonElement>('measure-folder');
  const cancel = byId<HTMLButtonElement>('measure-cancel');
  const progress = byId('measure-progress');
  const bar = progress?.querySelector('progress') ?? null;
  const barText = progress?.querySelector('span') ?? null;
  const log = createLog(byId('measure-log'));

  const lock = (locked: boolean) => {
    for (const control of [target, go, folder]) if (control) control.disabled = locked;
    if (!locked && progress) progress.hidden = true;
  };

  // Started at Measure and again at every step, so each step's estimate is its own: the step a
  // progress line names, or any other line, which starts a step of its own.
  let clock = env.now();
  let step: string | null = null;
  const onLine = (line: string) => {
    const read = readProgressLine(line);
    if (!read) {
      log.add(line);
      clock = env.now();
      step = null;
      if (progress) progress.hidden = true;
      return;
    }
    if (read.step !== step) {
      clock = env.now();
      step = read.step;
    }
    if (bar) bar.value = fractionOf(read);
    if (barText) barText.textContent = progressText(read, (env.now() - clock) / 1000);
    if (progress) progress.hidden = false;
  };

  const reopen = async (key: string) => {
    try {
      const text = await bridge.invoke('open_measurement', { key });
      writeKey(MEASURED_KEY, '1', 'session');
      const message = await env.accept(String(text), HOST_REOPEN_UNREADABLE);
      if (message) {
        forgetMeasured();
        log.show();
        log.add(message, 'bad');
      }
    } catch (error) {
      log.show();
      log.add(failureText(error), 'bad');
    }
  };

  const measure = async (value: string) => {
    lock(true);
    log.start();
    log.add(`measuring ${value.trim()}`);
    clock = env.now();
    step = null;
    const stages = new bridge.Channel();
    // A run that went on from the kept measurement opens at its new end.
    let resumed = false;
    stages.onmessage = (line) => {
      if (RESUMED.test(line)) resumed = true;
      onLine(line);
    };
    showCancel(true);
    try {
      const text = await bridge
        .invoke('measure', { target: value, stages })
        .finally(() => showCancel(false));
      log.add('Measured. Opening it…', 'good');
      writeKey(MEASURED_KEY, '1', 'session');
      if (resumed) writeKey(KEYS.openAtEnd, '1', 'session');
      const message = await env.accept(String(text), HOST_MEASURE_UNREADABLE);
      if (message) {
        forgetMeasured();
        removeKey(KEYS.openAtEnd, 'session');
        log.add(message, 'bad');
        lock(false);
      }
    } catch (error) {
      log.add(failureText(error), 'bad');
      lock(false);
    }
  };

  form?.addEventListener('submit', (e) => {
    e.preventDefault();
    void measure(target?.value ?? '');
  });

  // Shown while the host measures: stopping ends the engine, and the measurement's own
  // answer then says it was cancelled.
  const showCancel = (shown: boolean) => {
    if (!cancel) return;
    cancel.hidden = !shown;
    cancel.disabled = false;
  };
  cancel?.addEventListener('click', async () => {
    cancel.disabled = true;
    try {
      await bridge.invoke('measure_cancel', {});
    } catch (error) {
      log.add(failureText(error), 'bad');
    }
  });

  folder?.addEventListener('click', async () => {
    try {
      const path = await bridge.invoke('pick_folder', {});
      if (typeof path === 'string' && target) target.value = path;
    } catch (error) {
      log.show();
      log.add(failureText(error), 'bad');
    }
  });

  const file = byId<HTMLInputElement>('measure-file');
  file?.addEventListener('change', () => {
    const chosen = file.files?.[0];
    file.value = ''; // so the same file chosen again, after a refusal, fires a change
    void takeFile(chosen);
  });

  const fillKept = async () => {
    let entries: ReturnType<typeof readKeptEntries> = [];
    try {
      entries = readKeptEntries(await bridge.invoke('measurements', {}));
    } catch {
      // an unreadable store lists nothing
    }
    const section = byId('kept');
    const list = byId('kept-list');
    if (section) section.hidden = entries.length === 0;
    if (!list) return;
    list.replaceChildren();
    for (const entry of entries) {
      const card = keptCard(entry, onOpenPage);
      card.link.addEventListener('click', (e) => {
        e.preventDefault();
        void reopen(entry.key);
      });
      card.again?.addEventListener('click', () => {
        if (go?.disabled || !entry.source) return; // one measurement at a time
        if (target) target.value = entry.source;
        void measure(entry.source);
      });
      wireTwoClick(card.remove, async () => {
        try {
          await bridge.invoke('remove_measurement', { key: entry.key });
          if (entry.open && onOpenPage) env.go('/');
          else await fillKept();
        } catch (error) {
          card.remove.classList.remove('armed');
          card.remove.textContent = failureText(error);
        }
      });
      list.append(card.element);
    }
  };
  void fillKept();

  // Once per tab: the first page load reopens what was measured or opened last.
  if (!readKey(KEYS.reopened, 'session')) {
    writeKey(KEYS.reopened, '1', 'session');
    if (!onOpenPage) {
      void (async () => {
        const key = await bridge.invoke('last_measurement', {}).catch(() => null);
        if (typeof key === 'string' && key) await reopen(key);
      })();
    }
  }

  const keep = byId('measure-keep');
  const save = byId<HTMLButtonElement>('measure-save');
  const saved = byId('measure-saved');
  if (onOpenPage && readKey(MEASURED_KEY, 'session') && keep) {
    keep.hidden = false;
    save?.addEventListener('click', async () => {
      try {
        const path = await bridge.invoke('save_measurement', {});
        if (typeof path === 'string' && saved) saved.textContent = `Saved to ${path}.`;
      } catch (error) {
        if (saved) saved.textContent = failureText(error);
      }
    });
  }

  const label = byId('app-version');
  const button = byId<HTMLButtonElement>('update-app');
  if (label && button) {
    const site = siteAddress(document);
    wireAppUpdate({ invoke: bridge.invoke, label, button, site, win: window, now: Date.now });
  }

  interceptOutgoingLinks(document, (url) => bridge.invoke('open_link', { url }));
}
