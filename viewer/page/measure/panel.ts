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
import { keptCard, readKeptEntries, type KeptEntry } from './kept-list.ts';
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

/** The form's elements, found once; a page may lack any of them. */
interface FormParts {
  form: HTMLFormElement | null;
  target: HTMLInputElement | null;
  go: HTMLButtonElement | null;
  folder: HTMLButtonElement | null;
  cancel: HTMLButtonElement | null;
  progress: HTMLElement | null;
  bar: HTMLProgressElement | null;
  barText: HTMLElement | null;
}

/**
 * Started at Measure and again at every step, so each step's estimate is its own: the step a
 * progress line names, or any other line, which starts a step of its own.
 */
interface StepClock {
  started: number;
  step: string | null;
}

/** One panel: the bridge, the page's surroundings, the form, its log and the step clock. */
interface Panel {
  bridge: HostBridge;
  env: PanelEnv;
  onOpenPage: boolean;
  parts: FormParts;
  log: Log;
  clock: StepClock;
}

export function wireMeasurePanel(bridge: HostBridge, env: PanelEnv = browserEnv()): void {
  const panel = createPanel(bridge, env);
  wireForm(panel);
  void fillKept(panel);
  reopenLastOnce(panel);
  wireKeep(panel);
  wireAppVersion(bridge);
  interceptOutgoingLinks(document, (url) => bridge.invoke('open_link', { url }));
}

/** The measure form takes the place of the page's own list of measurements. */
function createPanel(bridge: HostBridge, env: PanelEnv): Panel {
  const mine = byId('mine');
  if (mine) mine.hidden = true;
  const form = byId<HTMLFormElement>('measure');
  if (form) form.hidden = false;
  const progress = byId('measure-progress');
  const parts: FormParts = {
    form,
    target: byId<HTMLInputElement>('measure-target'),
    go: byId<HTMLButtonElement>('measure-go'),
    folder: byId<HTMLButtonElement>('measure-folder'),
    cancel: byId<HTMLButtonElement>('measure-cancel'),
    progress,
    bar: progress?.querySelector('progress') ?? null,
    barText: progress?.querySelector('span') ?? null,
  };
  return {
    bridge,
    env,
    onOpenPage: env.path === '/open/',
    parts,
    log: createLog(byId('measure-log')),
    clock: { started: env.now(), step: null },
  };
}

function lock({ target, go, folder, progress }: FormParts, locked: boolean): void {
  for (const control of [target, go, folder]) if (control) control.disabled = locked;
  if (!locked && progress) progress.hidden = true;
}

function restartClock({ clock, env }: Panel, step: string | null): void {
  clock.started = env.now();
  clock.step = step;
}

/** A progress line moves the bar; any other line goes to the log. */
function relayLine(panel: Panel, line: string): void {
  const { parts, clock, env } = panel;
  const read = readProgressLine(line);
  if (!read) {
    panel.log.add(line);
    restartClock(panel, null);
    if (parts.progress) parts.progress.hidden = true;
    return;
  }
  if (read.step !== clock.step) restartClock(panel, read.step);
  if (parts.bar) parts.bar.value = fractionOf(read);
  if (parts.barText) {
    parts.barText.textContent = progressText(read, (env.now() - clock.started) / 1000);
  }
  if (parts.progress) parts.progress.hidden = false;
}

async function reopen({ bridge, env, log }: Panel, key: string): Promise<void> {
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
}

async function measure(panel: Panel, value: string): Promise<void> {
  const { bridge, parts, log } = panel;
  lock(parts, true);
  log.start();
  log.add(`measuring ${value.trim()}`);
  restartClock(panel, null);
  const stages = new bridge.Channel();
  // A run that went on from the kept measurement opens at its new end.
  let resumed = false;
  stages.onmessage = (line) => {
    if (RESUMED.test(line)) resumed = true;
    relayLine(panel, line);
  };
  showCancel(parts.cancel, true);
  try {
    const text = await bridge
      .invoke('measure', { target: value, stages })
      .finally(() => showCancel(parts.cancel, false));
    await openMeasured(panel, String(text), resumed);
  } catch (error) {
    log.add(failureText(error), 'bad');
    lock(parts, false);
  }
}

/** The page opens the finished run; one it cannot read is said in the log, the form freed. */
async function openMeasured(
  { env, parts, log }: Panel,
  text: string,
  resumed: boolean,
): Promise<void> {
  log.add('Measured. Opening it…', 'good');
  writeKey(MEASURED_KEY, '1', 'session');
  if (resumed) writeKey(KEYS.openAtEnd, '1', 'session');
  const message = await env.accept(text, HOST_MEASURE_UNREADABLE);
  if (message) {
    forgetMeasured();
    removeKey(KEYS.openAtEnd, 'session');
    log.add(message, 'bad');
    lock(parts, false);
  }
}

/**
 * Shown while the host measures: stopping ends the engine, and the measurement's own answer
 * then says it was cancelled.
 */
function showCancel(cancel: HTMLButtonElement | null, shown: boolean): void {
  if (!cancel) return;
  cancel.hidden = !shown;
  cancel.disabled = false;
}

function wireForm(panel: Panel): void {
  const { bridge, parts, log } = panel;
  parts.form?.addEventListener('submit', (e) => {
    e.preventDefault();
    void measure(panel, parts.target?.value ?? '');
  });
  const cancel = parts.cancel;
  cancel?.addEventListener('click', async () => {
    cancel.disabled = true;
    try {
      await bridge.invoke('measure_cancel', {});
    } catch (error) {
      log.add(failureText(error), 'bad');
    }
  });
  parts.folder?.addEventListener('click', async () => {
    try {
      const path = await bridge.invoke('pick_folder', {});
      if (typeof path === 'string' && parts.target) parts.target.value = path;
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
}

async function keptEntries(bridge: HostBridge): Promise<KeptEntry[]> {
  try {
    return readKeptEntries(await bridge.invoke('measurements', {}));
  } catch {
    return []; // an unreadable store lists nothing
  }
}

async function fillKept(panel: Panel): Promise<void> {
  const entries = await keptEntries(panel.bridge);
  const section = byId('kept');
  const list = byId('kept-list');
  if (section) section.hidden = entries.length === 0;
  list?.replaceChildren(...entries.map((entry) => keptEntryCard(panel, entry)));
}

/** A kept measurement: its link reopens it, "again" measures its source anew, remove forgets it. */
function keptEntryCard(panel: Panel, entry: KeptEntry): HTMLElement {
  const { bridge, env, parts } = panel;
  const card = keptCard(entry, panel.onOpenPage);
  card.link.addEventListener('click', (e) => {
    e.preventDefault();
    void reopen(panel, entry.key);
  });
  card.again?.addEventListener('click', () => {
    if (parts.go?.disabled || !entry.source) return; // one measurement at a time
    if (parts.target) parts.target.value = entry.source;
    void measure(panel, entry.source);
  });
  wireTwoClick(card.remove, async () => {
    try {
      await bridge.invoke('remove_measurement', { key: entry.key });
      if (entry.open && panel.onOpenPage) env.go('/');
      else await fillKept(panel);
    } catch (error) {
      card.remove.classList.remove('armed');
      card.remove.textContent = failureText(error);
    }
  });
  return card.element;
}

/** Once per tab: the first page load reopens what was measured or opened last. */
function reopenLastOnce(panel: Panel): void {
  if (readKey(KEYS.reopened, 'session')) return;
  writeKey(KEYS.reopened, '1', 'session');
  if (panel.onOpenPage) return;
  void (async () => {
    const key = await panel.bridge.invoke('last_measurement', {}).catch(() => null);
    if (typeof key === 'string' && key) await reopen(panel, key);
  })();
}

/** A document just measured, open on its own page, can be saved where the user chooses. */
function wireKeep({ bridge, onOpenPage }: Panel): void {
  const keep = byId('measure-keep');
  const save = byId<HTMLButtonElement>('measure-save');
  const saved = byId('measure-saved');
  if (!onOpenPage || !readKey(MEASURED_KEY, 'session') || !keep) return;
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

function wireAppVersion(bridge: HostBridge): void {
  const label = byId('app-version');
  const button = byId<HTMLButtonElement>('update-app');
  if (!label || !button) return;
  const site = siteAddress(document);
  wireAppUpdate({ invoke: bridge.invoke, label, button, site, win: window, now: Date.now });
}
