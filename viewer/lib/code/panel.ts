// The code panel: the file behind a pinned orbit at the current position.
import { expandHistory, type ExpandedHistory } from '../../../document/code-history.ts';
import type { CodeReader } from './readers.ts';
import {
  buildRows,
  chipHtml,
  chooseSnapshot,
  deriveFigures,
  legend,
  rowHtml,
  whenLine,
  whenWithoutText,
  type PanelSnapshot,
} from './model.ts';

export interface CodePanel {
  show(unit: number, k: number): void;
  at(k: number): void;
  hide(): void;
}

/** Reader text to an expanded history; anything unreadable gives null. */
async function loadHistory(reader: CodeReader, unit: number): Promise<ExpandedHistory | null> {
  try {
    const text = await reader(unit);
    if (typeof text !== 'string') return null;
    return expandHistory(JSON.parse(text));
  } catch {
    return null;
  }
}

const SKELETON =
  '<header><h2>The file behind the orbit</h2><p class="cp-path"></p><p class="cp-when"></p>' +
  '<button class="cp-wrap" type="button" aria-pressed="false" title="Wrap long lines, or scroll them">Wrap</button>' +
  '<button class="cp-x" type="button" aria-label="Close"></button></header>' +
  // The code scrolls: as a keyboard stop of its own it scrolls with the arrow keys too.
  '<div class="cp-legend"></div><div class="cp-body" tabindex="0" role="region" aria-label="Code"></div>';

const PARTS = ['.cp-path', '.cp-when', '.cp-legend', '.cp-body', '.cp-wrap'] as const;

/** Whether long lines wrap, as the reader last chose; kept by the page. */
export interface WrapChoice {
  initial: boolean;
  save(wrap: boolean): void;
}

/** The panel's elements. */
interface PanelParts {
  element: HTMLElement;
  pathLine: HTMLElement;
  when: HTMLElement;
  legend: HTMLElement;
  body: HTMLElement;
  wrapButton: HTMLElement;
}

/** The panel's parts; the template may carry only the empty aside, so they are made when absent. */
function panelParts(element: HTMLElement): PanelParts {
  if (PARTS.some((selector) => !element.querySelector(selector))) element.innerHTML = SKELETON;
  const [pathLine, when, legend, body, wrapButton] = PARTS.map((selector) =>
    element.querySelector<HTMLElement>(selector)!,
  );
  return { element, pathLine, when, legend, body, wrapButton };
}

/** One panel: where its histories come from, its elements, and what it shows. */
interface PanelRun {
  reader: CodeReader;
  commits: readonly { h: string }[];
  parts: PanelParts;
  /** One entry per unit ever asked for, failures included, so a history is fetched once per page. */
  cache: Map<number, Promise<ExpandedHistory | null>>;
  shown: number | undefined;
  position: number;
  /** The snapshot drawn last: the view scrolls to the change only when it is another. */
  lastDrawn: PanelSnapshot | undefined;
}

export function createCodePanel(
  element: HTMLElement,
  reader: CodeReader,
  commits: readonly { h: string }[],
  wrap: WrapChoice = { initial: false, save: () => {} },
): CodePanel {
  const run: PanelRun = {
    reader,
    commits,
    parts: panelParts(element),
    cache: new Map(),
    shown: undefined,
    position: 0,
    lastDrawn: undefined,
  };
  wireWrap(run.parts, wrap);
  element.hidden = true;
  // Left and right scroll long lines here; elsewhere on the page they step through history.
  run.parts.body.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') e.stopPropagation();
  });
  return {
    show: (unit, k) => show(run, unit, k),
    at(k) {
      if (run.shown === undefined || k === run.position) return;
      run.position = k;
      void render(run);
    },
    hide() {
      run.shown = undefined;
      element.hidden = true;
    },
  };
}

function wireWrap({ body, wrapButton }: PanelParts, wrap: WrapChoice): void {
  const setWrap = (on: boolean) => {
    body.classList.toggle('wrap', on);
    wrapButton.setAttribute('aria-pressed', String(on));
  };
  setWrap(wrap.initial);
  wrapButton.addEventListener('click', () => {
    const on = !body.classList.contains('wrap');
    setWrap(on);
    wrap.save(on);
  });
}

function show(run: PanelRun, unit: number, k: number): void {
  const { element, body } = run.parts;
  if (unit === run.shown && k === run.position && !element.hidden) return;
  const changed = unit !== run.shown;
  run.shown = unit;
  run.position = k;
  element.hidden = false;
  if (changed) body.scrollTop = 0;
  void render(run);
}

function history(run: PanelRun, unit: number): Promise<ExpandedHistory | null> {
  let entry = run.cache.get(unit);
  if (!entry) {
    entry = loadHistory(run.reader, unit);
    run.cache.set(unit, entry);
  }
  return entry;
}

function scrollToChange(body: HTMLElement): void {
  const row = body.querySelector<HTMLElement>('.cl.add, .cl.del');
  if (!row) return;
  const rowBox = row.getBoundingClientRect();
  const bodyBox = body.getBoundingClientRect();
  body.scrollTop += rowBox.top - bodyBox.top - (body.clientHeight - rowBox.height) / 2;
}

/** Draws the shown unit at the position, once its history is in, unless another is shown by then. */
async function render(run: PanelRun): Promise<void> {
  const unit = run.shown;
  if (unit === undefined) return;
  const found = await history(run, unit);
  if (run.shown !== unit) return;
  const { pathLine, when, legend: legendEl, body } = run.parts;
  if (!found) {
    pathLine.textContent = '';
    when.textContent = '';
    legendEl.innerHTML = '';
    body.innerHTML = '<p class="cp-empty">This file has no code to show.</p>';
    return;
  }
  pathLine.textContent = found.path;
  const k = run.position;
  const snap = chooseSnapshot(found.snaps, k);
  if (!snap || !snap.lines) {
    when.textContent = whenWithoutText(snap);
    legendEl.innerHTML = '';
    body.innerHTML = '';
    return;
  }
  const figures = deriveFigures(snap);
  when.textContent = whenLine(k, snap, run.commits[snap.k]?.h);
  legendEl.innerHTML = legend(figures).map(chipHtml).join('');
  body.innerHTML = buildRows(snap, figures, k).map(rowHtml).join('');
  if (snap !== run.lastDrawn) scrollToChange(body);
  run.lastDrawn = snap;
}
