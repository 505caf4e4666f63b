// The Units list as plain rows for copying and saving: every unit alive at the position, not
// only the rows the list has room for.
import type { PageDoc, PanelView } from '../types.ts';
import { unitsModel } from './list.ts';

export function unitsRows(doc: PageDoc, view: PanelView): string[][] {
  const rows: string[][] = [
    ['Area', 'Unit', 'Lines', 'Peak complexity', 'Mean complexity', 'Functions over 50 lines'],
  ];
  for (const group of unitsModel(doc, view, Infinity).groups) {
    for (const r of group.rows) {
      const cx = r.cx;
      rows.push([
        group.label,
        r.id,
        String(r.tot),
        cx ? String(cx.max) : '',
        cx ? String(cx.mean) : '',
        cx ? String(cx.long) : '',
      ]);
    }
  }
  return rows;
}
