import { mkdtempSync, readdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { capCodeHistories, capTexts, cutLongStrings, cutText } from './repo-limits.ts';
import type { Measurement } from '../document/measurement.ts';

const cut = async (value: unknown, max: number) =>
  JSON.parse((await cutLongStrings(Buffer.from(JSON.stringify(value)), max)).toString('utf8'));

describe('texts from a repository', () => {
  it.each([
    ['short strings stay whole', { s: 'abc', k: ['de'] }, { s: 'abc', k: ['de'] }],
    ['a long one is cut and marked', { s: 'x'.repeat(50) }, { s: `${'x'.repeat(8)}…` }],
    [
      'keys and numbers stay',
      { ['k'.repeat(20)]: 12345678901 },
      { [`${'k'.repeat(8)}…`]: 12345678901 },
    ],
    ['never inside a letter', { s: 'éééééééé' }, { s: 'éééé…' }],
    ['never inside an escape', { s: '\n\n\n\n\n\n\n\n' }, { s: '\n\n\n\n…' }],
    ['never inside \\u', { s: '\u0001\u0001\u0001' }, { s: '\u0001\u0001…' }],
    [
      'quotes after a cut are skipped whole',
      { s: `${'y'.repeat(9)}"""`, t: 'ok' },
      { s: `${'y'.repeat(8)}…`, t: 'ok' },
    ],
  ])('in the document text: %s', async (_name, value, expected) => {
    expect(await cut(value, 8)).toEqual(expected);
  });

  it('cuts subjects, names and paths to lengths that read well, by letters', () => {
    expect(cutText('ab', 2)).toBe('ab');
    expect(cutText('abc', 2)).toBe('a…');
    expect(cutText('😀😀😀', 2)).toBe('😀…');
    const doc = {
      repo: 'o/' + 'r'.repeat(400),
      commits: [{ s: 'S'.repeat(250) }, { s: 'fine' }],
      units: [{ id: 'p/'.repeat(200), area: 'core' }],
    } as unknown as Measurement;
    capTexts(doc);
    expect([...doc.repo]).toHaveLength(300);
    expect(doc.commits.map((c) => [...c.s].length)).toEqual([200, 4]);
    expect(doc.units[0].id.endsWith('…')).toBe(true);
  });
});

describe('code histories a measurement may keep', () => {
  it('drops those over the limit for one file, then the largest while over the total', async () => {
    const dir = mkdtempSync(join(tmpdir(), 'tessaly-caps-'));
    for (const [name, size] of [
      ['0.json', 50],
      ['1.json', 30],
      ['2.json', 20],
      ['3.json', 10],
    ] as const)
      writeFileSync(join(dir, name), 'x'.repeat(size));
    expect(await capCodeHistories(dir, 40, 35)).toBe(2);
    expect(readdirSync(dir).sort()).toEqual(['2.json', '3.json']);
    expect(await capCodeHistories(join(dir, 'missing'))).toBe(0);
  });
});
