// The Time tab: the last 20 commits and the history so far (the strip is its own module).
import { count, cutMiddle, elapsed, percent } from '../../lib/format.ts';
import { fragment, h, metricRow } from '../dom.ts';
import type { PageDoc, PanelView } from '../types.ts';

const WINDOW = 20;

export interface MetricRow {
  label: string;
  value: string;
  note?: string;
}

export interface AreaBar {
  name: string;
  label: string;
  color: string;
  sum: number;
  width: number;
}

export interface Recent {
  rows: MetricRow[];
  bars: AreaBar[];
}

/** The last-20 summary at k, or nothing at k = 0. */
export function recentModel(doc: PageDoc, view: PanelView): Recent | null {
  const { k } = view;
  if (k === 0) return null;
  const win = doc.commits.slice(Math.max(0, k - WINDOW), k);
  let add = 0;
  let del = 0;
  let cos = 0;
  let tc = 0;
  const touched = new Set<number>();
  const byArea = new Map<string, number>();
  for (const c of win) {
    add += c.add;
    del += c.del;
    cos += c.cos;
    if (c.tc) tc++;
    for (const [u, a, d] of c.changes) {
      // Of the units alive now: one deleted since is no longer among them.
      if (view.alive.has(u)) touched.add(u);
      const area = doc.units[u]?.area;
      if (area !== undefined) byArea.set(area, (byArea.get(area) ?? 0) + a + d);
    }
  }
  const changed = add + del || 1;
  const rows: MetricRow[] = [
    { label: 'Commits', value: String(win.length) },
    {
      label: 'Units touched',
      value: `${count(touched.size)} of ${count(view.alive.size)}`,
      note: 'the rest are drifting to a stop',
    },
    { label: 'Lines added', value: count(add) },
    { label: 'Lines deleted', value: count(del) },
    {
      label: 'Of the change, deletion',
      value: percent(del / changed),
      note: 'high means the work is being redone',
    },
    { label: 'Of the change, whitespace only', value: percent(cos / changed) },
    { label: 'Commits carrying code and tests', value: `${count(tc)} of ${count(win.length)}` },
  ];
  const withChange = doc.areas
    .map((a) => ({ area: a, sum: byArea.get(a.name) ?? 0 }))
    .filter((x) => x.sum > 0)
    .sort((x, y) => y.sum - x.sum);
  const top = Math.max(1, ...withChange.map((x) => x.sum));
  const bars = withChange.map(({ area, sum }) => ({
    name: area.name,
    label: area.label,
    color: area.color,
    sum,
    width: (sum / top) * 100,
  }));
  return { rows, bars };
}

/** The since-first rows at k, or nothing at k = 0. */
export function sofarRows(doc: PageDoc, view: PanelView): MetricRow[] {
  const { k } = view;
  if (k === 0) return [];
  let standing = 0;
  for (const s of view.alive.values()) standing += s.tot;
  return [
    { label: 'Commits', value: `${count(k)} of ${count(doc.commits.length)}` },
    { label: 'Elapsed', value: elapsed(doc.commits[0].t, doc.commits[k - 1].t) },
    { label: 'Units alive', value: String(view.alive.size) },
    { label: 'Lines standing', value: count(standing) },
  ];
}

/** The characters of an area's name that fit its column beside the bars. */
const AREA_CHARS = 12;

export function renderRows(rows: readonly MetricRow[]): DocumentFragment {
  return fragment(rows.map((r) => metricRow(r.label, r.value, r.note)));
}

export function renderRecent(model: Recent | null): DocumentFragment {
  if (!model) return fragment([h('p', { class: 'small' }, 'Nothing has happened yet.')]);
  const out = renderRows(model.rows);
  if (model.bars.length) {
    out.append(
      h(
        'div',
        { class: 'area-bars' },
        ...model.bars.map((b) =>
          h(
            'div',
            { class: 'abar' },
            h('span', { class: 'dot', style: `background:${b.color}` }),
            h('span', { class: 'abar-label', title: b.label }, cutMiddle(b.label, AREA_CHARS)),
            h(
              'span',
              { class: 'abar-track' },
              h('span', { style: `width:${b.width}%;background:${b.color}` }),
            ),
            h('b', { class: 'num' }, count(b.sum)),
          ),
        ),
      ),
    );
  }
  return out;
}
