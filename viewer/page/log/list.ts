// The Log tab: the last 80 commits up to k, newest first.
import { count, counted, signedDuration, stamp } from '../../lib/format.ts';
import { fragment, h } from '../dom.ts';
import { rgb, type PageCommit, type PageDoc, type Rgb } from '../types.ts';

export const LOG_ROWS = 80;

export interface LogRow {
  index: number;
  current: boolean;
  color: string;
  subject: string;
  meta: string;
  add: string;
  del: string;
}

export function logRows(doc: PageDoc, k: number, beadColour: (c: PageCommit) => Rgb): LogRow[] {
  const rows: LogRow[] = [];
  for (let i = k - 1; i >= Math.max(0, k - LOG_ROWS); i--) {
    const c = doc.commits[i];
    let meta = `#${i + 1} · ${stamp(c.t)} · ${c.h} · ${counted(c.files, 'file')} · ${counted(c.hunks, 'hunk')}`;
    if (c.gap !== null && c.gap !== undefined) meta += ` · ${signedDuration(c.gap)}`;
    rows.push({
      index: i,
      current: i === k - 1,
      color: rgb(beadColour(c)),
      subject: c.s,
      meta,
      add: `+${count(c.add)}`,
      del: `−${count(c.del)}`,
    });
  }
  return rows;
}

export function renderLog(rows: readonly LogRow[]): DocumentFragment {
  if (!rows.length) return fragment([h('div', { class: 'grp' }, 'No commits yet.')]);
  return fragment(
    rows.map((r) =>
      h(
        'div',
        { class: r.current ? 'c cur' : 'c', 'data-c': r.index },
        h('span', { class: 'dot', style: `background:${r.color}` }),
        h(
          'span',
          { class: 'c-text' },
          h('span', { class: 'c-s' }, r.subject),
          h('small', null, r.meta),
        ),
        h(
          'span',
          { class: 'c-n num' },
          h('b', { class: 'add' }, r.add),
          ' ',
          h('span', { class: 'del' }, r.del),
        ),
      ),
    ),
  );
}
