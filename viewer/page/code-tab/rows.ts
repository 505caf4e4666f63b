// The Code tab's rows as plain rows for copying and saving: every metric, judged and summary row
// with its section, level and small print; notes and curves are left out.
import type { CodeSection } from './tab.ts';
import { PILL } from './levels.ts';

export function codeRows(sections: readonly CodeSection[]): string[][] {
  const rows: string[][] = [['Section', 'Row', 'Value', 'Level', 'Small print']];
  for (const section of sections) {
    for (const row of section.rows) {
      if (row.kind === 'metric')
        rows.push([section.title, row.label, row.value, '', row.note ?? '']);
      else if (row.kind === 'judged') {
        rows.push([
          section.title,
          row.label,
          row.value,
          row.level ? PILL[row.level] : '',
          row.note,
        ]);
      } else if (row.kind === 'glance')
        rows.push([section.title, row.label, row.value, '', row.note]);
    }
  }
  return rows;
}
