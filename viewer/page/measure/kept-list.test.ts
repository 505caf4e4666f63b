import { describe, expect, test } from 'vitest';
import { keptLine, readKeptEntries } from './kept-list.ts';

const line = (fields: Record<string, unknown>) =>
  keptLine(readKeptEntries([{ key: 'k', repo: 'a/b', ...fields }])[0]!);

describe('kept cards', () => {
  test.each([
    [{ commits: 1234, at: 1_700_000_000_123 }, '1,234 commits · measured Nov 14, 2023'],
    [{ commits: 0, at: 1 }, '0 commits · measured Jan 1, 1970'],
    [{ commits: 1e308, at: 1_700_000_000_123 }, '— commits · measured Nov 14, 2023'],
    [{ commits: -1 }, '— commits · measured —'],
    [{ commits: 2.5, at: -5 }, '— commits · measured —'],
    [{ commits: '12', at: '1700000000123' }, '— commits · measured —'],
    [{ commits: 3, at: 0 }, '3 commits · measured —'],
    [{ commits: 3, at: 1e300 }, '3 commits · measured —'],
    [{ commits: 3, at: 1.5 }, '3 commits · measured —'],
  ])('%o reads "%s"', (fields, expected) => {
    expect(line(fields)).toBe(expected);
  });

  test('an entry without a key is left out; one without a name is named by its key', () => {
    expect(readKeptEntries([{ repo: 'x' }, { key: '' }, null, 3])).toEqual([]);
    expect(readKeptEntries([{ key: 'k', repo: 7 }])[0]!.repo).toBe('k');
  });
});
