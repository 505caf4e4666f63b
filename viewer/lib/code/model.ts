// What the code panel shows for one unit at one position, computed before anything is drawn.
import type { ExpandedSnapshot } from '../../../document/code-history.ts';
import { count, counted } from '../format.ts';

export type PanelSnapshot = ExpandedSnapshot;

export const MAX_LINES = 1500;
/** Lines 128 or more commits old read as fully aged, as tails do. */
const AGE_SCALE = Math.log2(129);

/** The unit's latest change among the first k commits, or undefined before its first. */
export function chooseSnapshot<S extends { k: number }>(snaps: S[], k: number): S | undefined {
  let chosen: S | undefined;
  for (const snap of snaps) {
    if (snap.k <= k - 1) chosen = snap;
    else break;
  }
  return chosen;
}

export function whenWithoutText(snap: PanelSnapshot | undefined): string {
  if (!snap) return 'not written yet';
  if (snap.gone) return `removed at commit ${snap.k + 1}`;
  return 'binary or too large to show';
}

export interface KnotFunction {
  name: string;
  first: number;
  last: number;
  cc: number;
}

export interface Figures {
  lines: number;
  added: Set<number>;
  removedByAfter: Map<number, string[]>;
  removedCount: number;
  blocks: number;
  knot: KnotFunction | undefined;
}

export function deriveFigures(snap: PanelSnapshot): Figures {
  const added = new Set(snap.added ?? []);
  const removedByAfter = new Map<number, string[]>();
  let removedCount = 0;
  for (const group of snap.removed ?? []) {
    removedByAfter.set(group.after, [...(removedByAfter.get(group.after) ?? []), ...group.lines]);
    removedCount += group.lines.length;
  }
  // A block starts at each run of added lines, and at each removal not followed by added lines.
  let blocks = 0;
  for (const line of added) if (!added.has(line - 1)) blocks += 1;
  for (const group of snap.removed ?? []) if (!added.has(group.after + 1)) blocks += 1;

  let knot: KnotFunction | undefined;
  for (const [name, first, last, cc] of snap.fns ?? []) {
    if (!knot || cc > knot.cc) knot = { name, first, last, cc };
  }
  return { lines: snap.lines?.length ?? 0, added, removedByAfter, removedCount, blocks, knot };
}

/** 1 for a line the current commit wrote, falling to 0 at 128 commits old; 0 without an origin. */
export function freshness(origin: number, k: number): number {
  if (origin < 0) return 0;
  return 1 - Math.min(1, Math.log2(1 + Math.max(0, k - 1 - origin)) / AGE_SCALE);
}

export function whenLine(k: number, snap: PanelSnapshot, hash: string | undefined): string {
  return `at commit ${k} · last changed at commit ${snap.k + 1} (${hash ?? ''})`;
}

export interface Chip {
  swatch: 'sw-lines' | 'sw-age' | 'sw-del' | 'sw-add' | 'sw-knot';
  /** Pieces of the text: plain strings, bold figures and code-face names. */
  text: ({ bold: string } | { code: string } | string)[];
  channel: string;
}

export function legend(f: Figures): Chip[] {
  return [
    {
      swatch: 'sw-lines',
      text: [{ bold: count(f.lines) }, f.lines === 1 ? ' line' : ' lines'],
      channel: 'thickness',
    },
    { swatch: 'sw-age', text: ['age of each line'], channel: 'tail' },
    { swatch: 'sw-del', text: [{ bold: count(f.removedCount) }, ' removed'], channel: 'wave' },
    {
      swatch: 'sw-add',
      text: [{ bold: count(f.blocks) }, f.blocks === 1 ? ' block' : ' blocks', ' changed'],
      channel: 'ripple',
    },
    {
      swatch: 'sw-knot',
      text: f.knot
        ? ['CC ', { bold: String(f.knot.cc) }, ' in ', { code: f.knot.name }]
        : ['no functions parsed'],
      channel: 'knot',
    },
  ];
}

export type Row =
  | { kind: 'line'; n: number; text: string; add: boolean; knot: boolean; fresh: number }
  | { kind: 'del'; text: string }
  | { kind: 'knot-head'; text: string }
  | { kind: 'more'; text: string };

/** The body's rows, in order, for the snapshot at position k. */
export function buildRows(snap: PanelSnapshot, f: Figures, k: number): Row[] {
  const rows: Row[] = [];
  const lines = snap.lines ?? [];
  const removedAfter = (t: number) => {
    for (const text of f.removedByAfter.get(t) ?? []) rows.push({ kind: 'del', text });
  };
  removedAfter(0);
  const shown = Math.min(f.lines, MAX_LINES);
  for (let t = 1; t <= shown; t += 1) {
    if (f.knot && t === f.knot.first) {
      rows.push({ kind: 'knot-head', text: `CC ${f.knot.cc} · ${f.knot.name}` });
    }
    rows.push({
      kind: 'line',
      n: t,
      text: lines[t - 1],
      add: f.added.has(t),
      knot: !!f.knot && t >= f.knot.first && t <= f.knot.last,
      fresh: Math.round(freshness(snap.origin?.[t - 1] ?? -1, k) * 100),
    });
    removedAfter(t);
  }
  if (f.lines > MAX_LINES) {
    rows.push({ kind: 'more', text: `… ${counted(f.lines - MAX_LINES, 'more line')}` });
  }
  return rows;
}

export function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** An empty line still takes a row's height. */
const cellText = (text: string): string => escapeText(text === '' ? ' ' : text);

export function rowHtml(row: Row): string {
  switch (row.kind) {
    case 'line': {
      const cls = `cl${row.add ? ' add' : ''}${row.knot ? ' knot' : ''}`;
      return `<div class="${cls}" style="--fresh:${row.fresh / 100}" data-fresh="${row.fresh}"><span class="ln">${row.n}</span><span class="lt">${cellText(row.text)}</span></div>`;
    }
    case 'del':
      return `<div class="cl del"><span class="ln"></span><span class="lt">${cellText(row.text)}</span></div>`;
    case 'knot-head':
      return `<div class="cp-kh">${escapeText(row.text)}</div>`;
    case 'more':
      return `<div class="cp-more">${escapeText(row.text)}</div>`;
  }
}

export function chipHtml(chip: Chip): string {
  const text = chip.text
    .map((piece) =>
      typeof piece === 'string'
        ? escapeText(piece)
        : 'bold' in piece
          ? `<b>${escapeText(piece.bold)}</b>`
          : `<code>${escapeText(piece.code)}</code>`,
    )
    .join('');
  return `<span class="cp-chip"><i class="sw ${chip.swatch}"></i><span>${text}</span><small>${chip.channel}</small></span>`;
}
