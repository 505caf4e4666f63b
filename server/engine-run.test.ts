import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { failureOf, stageOf } from './engine-run.ts';

// One line of each form the engine prints, shared with the engine's, the host's and the page's tests.
const samples = JSON.parse(
  readFileSync(new URL('../engine/tests/progress-lines.json', import.meta.url), 'utf8'),
) as { lines: { line: string; kind: string; index?: number; steps?: number; commits?: number }[] };

describe("the engine's progress as the visitor reads it", () => {
  it.each(samples.lines)('reads the engine line $line', (sample) => {
    const stage = stageOf(sample.line, null);
    if (sample.kind === 'step') expect(stage).toMatch(`Step ${sample.index} of ${sample.steps}: `);
    else if (sample.kind === 'cloning') expect(stage).toBe('Cloning the repository');
    else if (sample.kind === 'window')
      expect(stage).toBe(`Measuring its first ${sample.commits} commits`);
    // Notes and the closing line (which names a path of this machine) are no stages.
    else expect(stage).toBeNull();
  });

  it('turns each new step into one sentence and drops the rest', () => {
    const lines = [
      'cloning 0%',
      'cloning 45%',
      'cloning 100%',
      '[repository] owner/name',
      '[window] 172 commits',
      '[1/5] files 0/40',
      '[1/5] files 40/40',
      '[2/5] commits 0/172',
      '[2/5] commits 90/172',
      '[4/5] functions 3/9',
      '[5/5] writing 0/12',
      '[6/6] polishing 1/2',
      '[done] /srv/tessaly/data/scratch/job-1/measurement.html',
      'some other talk',
    ];
    const stages: string[] = [];
    let last: string | null = null;
    for (const line of lines) {
      const stage = stageOf(line, last);
      if (stage) stages.push((last = stage));
    }
    expect(stages).toEqual([
      'Cloning the repository',
      'Measuring its first 172 commits',
      'Step 1 of 5: reading the files',
      'Step 2 of 5: reading the commits',
      'Step 4 of 5: finding the functions',
      'Step 5 of 5: writing the code histories',
      'Step 6 of 6: polishing',
    ]);
  });

  it.each([
    ['git said no\ntessaly: could not clone https://h/o/n', 'Could not clone https://h/o/n.'],
    ['tessaly: the repository has no commits yet', 'The repository has no commits yet.'],
    [
      "tessaly: the repository's history has no commits other than merges",
      "The repository's history has no commits other than merges.",
    ],
    ['tessaly: could not write /srv/data/scratch/x: No space', 'The measurement failed.'],
    ['Traceback …\ntessaly: internal error: KeyError: 3', 'The measurement failed.'],
    ['', 'The measurement failed.'],
  ])('says %j to the visitor as %j', (stderr, sentence) => {
    expect(failureOf(stderr, 'https://h/o/n')).toBe(sentence);
  });
});
