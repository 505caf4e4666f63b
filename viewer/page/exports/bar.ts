// The two controls under a table: copy it as text, save it as CSV; and a line that says how it went.
import { h } from '../dom.ts';
import { copyText, type SaveFile } from './save.ts';
import { csvOf, plainTextOf, type Rows } from './table-text.ts';

export interface ExportBarOptions {
  /** What the table holds, for the buttons' titles: "the Compare table". */
  what: string;
  /** The offered file name. */
  name: () => string;
  /** The table's rows as shown now, header first. */
  rows: () => Rows;
  save: SaveFile;
}

export function exportBar(options: ExportBarOptions): HTMLElement {
  const said = h('span', { class: 'export-said', role: 'status' });
  const say = (text: string) => (said.textContent = text);
  const copy = h('button', { type: 'button', title: `Copy ${options.what} as text` }, 'Copy');
  const save = h(
    'button',
    { type: 'button', title: `Save ${options.what} as a CSV file` },
    'Save CSV',
  );
  copy.addEventListener('click', async () => say(await copyText(plainTextOf(options.rows()))));
  save.addEventListener('click', async () => {
    const blob = new Blob([csvOf(options.rows())], { type: 'text/csv;charset=utf-8' });
    say(await options.save(options.name(), 'csv', blob));
  });
  return h('div', { class: 'exports' }, copy, save, said);
}
