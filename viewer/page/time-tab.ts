// The Time tab: the strip of all commits, the last 20 commits and the history so far.
import { count, day, elapsed, percent } from './format.ts';
import { fragment, h, metricRow } from './dom.ts';
import { rgb, type PageDoc, type PanelView, type Rgb } from './types.ts';

const WINDOW = 20;

export interface Strip {
  element: HTMLElement;
  setK(k: number): void;
}

function weight(c: { add: number; del: number }): number {
  return Math.log2(1 + c.add + c.del);
}

/** Bar heights in percent of the row; 8 % is the floor so a commit that changed nothing shows. */
export function barHeights(commits: readonly { add: number; del: number }[]): number[] {
  const weights = commits.map(weight);
  // A loop, not Math.max(...weights): spreading a long history overflows the call stack.
  let top = 0;
  for (const w of weights) if (w > top) top = w;
  return weights.map((w) => (top > 0 ? Math.max(8, (w / top) * 100) : 8));
}

/** Lane positions (percent from the left) of the first commit of each new day. */
export function dayTicks(commits: readonly { t: string }[]): { at: number; day: string }[] {
  const n = commits.length;
  const ticks: { at: number; day: string }[] = [];
  for (let i = 1; i < n; i++) {
    const d = day(commits[i].t);
    if (d !== day(commits[i - 1].t)) ticks.push({ at: (i / (n - 1)) * 100, day: d });
  }
  return ticks;
}

export function createStrip(
  doc: PageDoc,
  beadColor: (c: PageDoc['commits'][number]) => Rgb,
  jump: (n: number) => void,
): Strip {
  const heights = barHeights(doc.commits);
  const lane = h('div', { class: 'strip-lane' });
  for (const tick of dayTicks(doc.commits)) {
    lane.append(h('span', { class: 'strip-tick', style: `left:${tick.at}%`, title: tick.day }));
  }
  const row = h('div', { class: 'strip-bars' });
  const bars = doc.commits.map((c, i) => {
    const bar = h('button', {
      type: 'button',
      class: 'bar',
      style: `height:${heights[i]}%;background:${rgb(beadColor(c))}`,
      title: `#${i + 1} · ${day(c.t)} · +${c.add} −${c.del} · ${c.files} files\n${c.s}`,
    });
    bar.addEventListener('click', () => jump(i + 1));
    row.append(bar);
    return bar;
  });
  const element = h('div', { class: 'strip' }, lane, row);
  let marked = 0;
  return {
    element,
    setK(k) {
      if (k === marked) return;
      for (let i = Math.min(marked, k); i < Math.max(marked, k); i++) {
        bars[i]?.classList.toggle('done', i < k);
      }
      bars[marked - 1]?.classList.remove('now');
      bars[k - 1]?.classList.add('now');
      marked = k;
    },
  };
}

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
      touched.add(u);
      const area = doc.units[u]?.area;
      if (area !== undefined) byArea.set(area, (byArea.get(area) ?? 0) + a + d);
    }
  }
  const changed = add + del || 1;
  const rows: MetricRow[] = [
    { label: 'Commits', value: String(win.length) },
    {
      label: 'Units touched',
      value: `${touched.size} of ${view.alive.size}`,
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
    { label: 'Commits carrying code and tests', value: `${tc} of ${win.length}` },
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
    { label: 'Commits', value: `${k} of ${doc.commits.length}` },
    { label: 'Elapsed', value: elapsed(doc.commits[0].t, doc.commits[k - 1].t) },
    { label: 'Units alive', value: String(view.alive.size) },
    { label: 'Lines standing', value: count(standing) },
  ];
}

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
            h('span', { class: 'abar-label' }, b.label),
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
