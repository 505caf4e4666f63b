import { describe, expect, it } from 'vitest';
import { csvOf, exportName, plainTextOf } from './table-text.ts';

describe('CSV of a table', () => {
  it.each([
    ['a plain name', 'src/main.rs', 'src/main.rs'],
    ['a comma', 'a,b.rs', '"a,b.rs"'],
    ['quotes', 'say "hi".rs', '"say ""hi"".rs"'],
    ['a newline', 'two\nlines', '"two\nlines"'],
    ['a carriage return', 'x\ry', '"x\ry"'],
    ['a formula', '=HYPERLINK("x")', '"\'=HYPERLINK(""x"")"'],
    ['an at sign', '@cmd', "'@cmd"],
    ['a leading minus before a word', '-rf', "'-rf"],
    ['a signed percent', '-5 %', '-5 %'],
    ['a positive change', '+12 %', '+12 %'],
    ['an empty cell', '', ''],
  ])('%s', (_, cell, field) => {
    expect(csvOf([[cell, 'x']])).toBe(`${field},x\r\n`);
  });

  it('ends every record with CRLF, and the text form uses tabs', () => {
    const rows = [
      ['Unit', 'Lines'],
      ['a\tb', '12'],
    ];
    expect(csvOf(rows)).toBe('Unit,Lines\r\na\tb,12\r\n');
    expect(plainTextOf(rows)).toBe('Unit\tLines\na b\t12\n');
  });
});

describe('export file names', () => {
  it.each([
    ['fc', 'compare', 'csv', 'tessaly-fc-compare.csv'],
    ['', 'units', 'csv', 'tessaly-units.csv'],
    ['../evil name', 'scene', 'png', 'tessaly-evil-name-scene.png'],
  ])('%s %s', (slug, what, ext, name) => {
    expect(exportName(slug, what, ext)).toBe(name);
  });
});
