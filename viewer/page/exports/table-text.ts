// A table as text to take out of the page: CSV for saving, tab-separated for the clipboard.

export type Rows = readonly (readonly string[])[];

// A spreadsheet runs a cell that begins like a formula; names come from documents, which anyone
// can write. A signed number ("-5 %", "+12 %") is a value and stays as it is.
const FORMULA = /^(?:[=@\t\r]|[+-](?![\d.]))/;

function csvField(value: string): string {
  const safe = FORMULA.test(value) ? `'${value}` : value;
  return /[",\r\n]/.test(safe) ? `"${safe.replace(/"/g, '""')}"` : safe;
}

/** RFC 4180: CRLF between records, fields with commas, quotes or line breaks quoted. */
export function csvOf(rows: Rows): string {
  return rows.map((row) => row.map(csvField).join(',')).join('\r\n') + '\r\n';
}

/** One line per row, cells separated by tabs; a tab or line break inside a cell becomes a blank. */
export function plainTextOf(rows: Rows): string {
  return (
    rows.map((row) => row.map((c) => c.replace(/[\t\r\n]+/g, ' ')).join('\t')).join('\n') + '\n'
  );
}

/** A file name from a page's slug and what the table holds: "tessaly-{slug}-{what}.{ext}". */
export function exportName(slug: string, what: string, ext: string): string {
  const word = (s: string) => s.replace(/[^A-Za-z0-9._-]+/g, '-').replace(/^[.-]+|[.-]+$/g, '');
  return `tessaly-${[word(slug), word(what)].filter(Boolean).join('-')}.${ext}`;
}
