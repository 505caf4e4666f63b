import { describe, expect, it } from 'vitest';
import { distinctNames, type Measured } from './tab.ts';

describe('two measurements of one repository', () => {
  const measured = (name: string, commits: number) =>
    ({ name, doc: { commits: Array(commits).fill({}) } }) as unknown as Measured;
  it.each([
    [measured('fd', 172), measured('rg', 172), ['fd', 'rg']],
    [measured('fd', 172), measured('fd', 100), ['fd · 172 commits', 'fd · 100 commits']],
    [measured('fd', 172), measured('fd', 172), ['fd (this page)', 'fd (chosen)']],
  ])('%#: told apart in the headers', (open, second, names) => {
    expect(distinctNames(open, second)).toEqual(names);
  });
});
