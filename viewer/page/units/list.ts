// The Units tab and the stats line: units alive at k, grouped by area, largest first.
import { count, cutMiddle } from '../../lib/format.ts';
import { fragment, h } from '../dom.ts';
import type { Cx, PageDoc, PanelView } from '../types.ts';

export const ROWS_PER_AREA = 150;
/** The characters of a path that fit the name column of the open panel; the rest is cut. */
export const UNIT_CHARS = 32;

export interface UnitRow {
  unit: number;
  id: string;
  tot: number;
  hot: boolean;
  width: number;
  cx: Cx | null;
}

export interface UnitGroup {
  label: string;
  color: string;
  alive: number;
  rows: UnitRow[];
  more: number;
}

export interface UnitsModel {
  groups: UnitGroup[];
  lines: number;
  units: number;
  tests: number;
  docs: number;
}

export function unitsModel(doc: PageDoc, view: PanelView, perArea = ROWS_PER_AREA): UnitsModel {
  const hot = new Set<number>((view.commit?.changes ?? []).map((c) => c[0]));
  const byArea = new Map<string, { unit: number; tot: number }[]>();
  let largest = 1;
  // The alive map's order is the order units came alive; the stable sort keeps it for ties.
  for (const [unit, state] of view.alive) {
    const area = doc.units[unit]?.area ?? '';
    let list = byArea.get(area);
    if (!list) byArea.set(area, (list = []));
    list.push({ unit, tot: state.tot });
    largest = Math.max(largest, state.tot);
  }
  const scale = Math.log2(1 + largest);
  const groups: UnitGroup[] = [];
  let lines = 0;
  for (const area of doc.areas) {
    const list = byArea.get(area.name);
    if (!list?.length) continue;
    list.sort((a, b) => b.tot - a.tot);
    for (const item of list) lines += item.tot;
    groups.push({
      label: area.label,
      color: area.color,
      alive: list.length,
      rows: list.slice(0, perArea).map(({ unit, tot }) => ({
        unit,
        id: doc.units[unit].id,
        tot,
        hot: hot.has(unit),
        width: Math.max(3, (Math.log2(1 + tot) / scale) * 100),
        cx: view.cxOf(unit),
      })),
      more: Math.max(0, list.length - perArea),
    });
  }
  const inArea = (name: string) => byArea.get(name)?.length ?? 0;
  return { groups, lines, units: view.alive.size, tests: inArea('tests'), docs: inArea('docs') };
}

export function badgeText(cx: Cx | null): string {
  if (!cx) return '';
  return `${cx.max} · ${cx.mean}` + (cx.long ? ` · ${cx.long}L` : '');
}

export function renderUnits(model: UnitsModel): DocumentFragment {
  if (!model.groups.length) return fragment([h('div', { class: 'grp' }, 'No units yet.')]);
  const out = document.createDocumentFragment();
  out.append(
    h(
      'div',
      { class: 'f-head' },
      h('span', null, 'unit, largest first'),
      h('span', { title: 'peak CC / mean CC per function / functions over 50 lines' }, 'CC'),
      h('span', null, 'lines'),
    ),
  );
  for (const g of model.groups) {
    out.append(h('div', { class: 'grp' }, `${g.label} · ${g.alive}`));
    for (const r of g.rows) {
      out.append(
        h(
          'div',
          {
            class: r.hot ? 'f hot' : 'f',
            'data-u': r.unit,
            style: `--c:${g.color}`,
            role: 'button',
            tabindex: -1,
          },
          h(
            'span',
            { class: 'f-id' },
            h('span', { class: 'f-name', title: r.id }, cutMiddle(r.id, UNIT_CHARS)),
            h('span', { class: 'f-bar', style: `width:${r.width}%` }),
          ),
          h(
            'span',
            {
              class: r.cx && r.cx.max > 10 ? 'cx bad' : 'cx',
              title: r.cx ? 'peak CC / mean CC per function / functions over 50 lines' : null,
            },
            badgeText(r.cx),
          ),
          h('span', { class: 'f-tot num' }, count(r.tot)),
        ),
      );
    }
    if (g.more) out.append(h('div', { class: 'grp more' }, `and ${count(g.more)} more, smaller`));
  }
  return out;
}

export function renderStats(model: UnitsModel): DocumentFragment {
  const span = (n: number, word: string) => h('span', null, h('b', null, count(n)), ` ${word}`);
  return fragment([
    span(model.lines, 'lines'),
    span(model.units, 'units'),
    span(model.tests, 'tests'),
    span(model.docs, 'docs'),
  ]);
}
