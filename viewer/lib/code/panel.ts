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

/** The panel's parts; the template may carry only the empty aside, so they are made when absent. */
function parts(root: HTMLElement): HTMLElement[] {
  if (PARTS.some((selector) => !root.querySelector(selector))) root.innerHTML = SKELETON;
  return PARTS.map((selector) => root.querySelector<HTMLElement>(selector)!);
}

export function createCodePanel(
  element: HTMLElement,
  reader: CodeReader,
  commits: readonly { h: string }[],
  wrap: WrapChoice = { initial: false, save: () => {} },
): CodePanel {
  const [pathLine, whenEl, legendEl, body, wrapButton] = parts(element);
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
  // One entry per unit ever asked for, failures included, so a history is fetched once per page.
  const cache = new Map<number, Promise<ExpandedHistory | null>>();
  let shown: number | undefined;
  let position = 0;
  let lastDrawn: PanelSnapshot | undefined;

  element.hidden = true;
  // Left and right scroll long lines here; elsewhere on the page they step through history.
  body.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') e.stopPropagation();
  });

  const history = (unit: number) => {
    let entry = cache.get(unit);
    if (!entry) {
      entry = loadHistory(reader, unit);
      cache.set(unit, entry);
    }
    return entry;
  };

  const scrollToChange = () => {
    const row = body.querySelector<HTMLElement>('.cl.add, .cl.del');
    if (!row) return;
    const rowBox = row.getBoundingClientRect();
    const bodyBox = body.getBoundingClientRect();
    body.scrollTop += rowBox.top - bodyBox.top - (body.clientHeight - rowBox.height) / 2;
  };

  async function render(): Promise<void> {
    const unit = shown;
    if (unit === undefined) return;
    const found = await history(unit);
    if (shown !== unit) return;
    if (!found) {
      pathLine.textContent = '';
      whenEl.textContent = '';
      legendEl.innerHTML = '';
      body.innerHTML = '<p class="cp-empty">This file has no code to show.</p>';
      return;
    }
    pathLine.textContent = found.path;
    const k = position;
    const snap = chooseSnapshot(found.snaps, k);
    if (!snap || !snap.lines) {
      whenEl.textContent = whenWithoutText(snap);
      legendEl.innerHTML = '';
      body.innerHTML = '';
      return;
    }
    const figures = deriveFigures(snap);
    whenEl.textContent = whenLine(k, snap, commits[snap.k]?.h);
    legendEl.innerHTML = legend(figures).map(chipHtml).join('');
    body.innerHTML = buildRows(snap, figures, k).map(rowHtml).join('');
    if (snap !== lastDrawn) scrollToChange();
    lastDrawn = snap;
  }

  return {
    show(unit, k) {
      if (unit === shown && k === position && !element.hidden) return;
      const changed = unit !== shown;
      shown = unit;
      position = k;
      element.hidden = false;
      if (changed) body.scrollTop = 0;
      void render();
    },
    at(k) {
      if (shown === undefined || k === position) return;
      position = k;
      void render();
    },
    hide() {
      shown = undefined;
      element.hidden = true;
    },
  };
}
