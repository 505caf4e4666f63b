// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { compareHtml, comparisonLines, controlsOfCorpus, markOf } from './compare.ts';
import type { Sample } from './corpus-files.ts';

function docOf(signature: object, quality: object = {}, correction: object = {}): Sample['doc'] {
  return { repo: 'o/x', signature, quality, correction } as unknown as Sample['doc'];
}

describe('marks use the exact values', () => {
  it.each([
    ['above the highest', 1.01, 0, 1, '↑'],
    ['equal to the highest', 1, 0, 1, null],
    ['equal to the lowest', 0, 0, 1, null],
    ['inside', 0.5, 0, 1, null],
    ['below the lowest though both show "1 %"', 0.009, 0.012, 0.07, '↓'],
  ])('%s', (_, a, lo, hi, mark) => {
    expect(markOf(a, lo, hi)?.text ?? null).toBe(mark);
  });
});

describe('the comparison table', () => {
  const agentic = docOf({ size_median: 13.5, gap_under10: 0.009, files_median: 1 }, { cc_max: 41 });
  const controls = [
    docOf({ size_median: 8, gap_under10: 0.012, files_median: 1 }, { cc_max: 19 }),
    docOf({ size_median: 24, gap_under10: 0.07, files_median: 1 }, { cc_max: 41 }),
  ];
  const lines = comparisonLines(agentic, controls);
  const line = (label: string) => lines.find((l) => l.label === label)!;

  it('shows the agentic value, the controls range in the row format and the mark', () => {
    expect(lines).toHaveLength(14);
    expect(line('Median lines per commit')).toMatchObject({
      channel: 'bead height',
      value: '13.5',
      controls: '8 – 24',
      mark: null,
    });
    expect(line('Commits under 10 min after the last')).toMatchObject({
      value: '1 %',
      controls: '1 % – 7 %',
      mark: { text: '↓', title: 'below every control' },
    });
    expect(line('Median files per commit')).toMatchObject({ controls: '1 – 1', mark: null });
    expect(line('Peak cyclomatic complexity').mark).toBeNull();
    expect(line('On weekends')).toMatchObject({ value: '—', controls: '—', mark: null });
  });

  it('writes marked rows with class sep, the header and the small print', () => {
    const sample = (slug: string, producer: Sample['producer'], doc: Sample['doc']) =>
      ({ slug, producer, doc: { ...doc, repo: `owner/${slug}` } }) as Sample;
    document.body.innerHTML = compareHtml([
      sample('fc', 'agentic', agentic),
      sample('rg', 'human', controls[0]),
      sample('fd', 'human', controls[1]),
      sample('sf', 'added', docOf({ gap_under10: 0 })),
    ]);
    const head = [...document.querySelectorAll('th')].map((th) => th.textContent);
    expect(head).toEqual(['Channel', 'fc', 'human controls']);
    const marked = [...document.querySelectorAll('tr.sep td:first-child')].map(
      (td) => td.firstChild!.textContent,
    );
    expect(marked).toEqual(['Commits under 10 min after the last']);
    expect(document.querySelector('tr.sep .mark')!.getAttribute('title')).toBe(
      'below every control',
    );
    expect(document.querySelector('p.small')!.textContent).toBe(
      'A row is marked when the agentic value falls outside the range of both controls: ↑ above the highest, ↓ below the lowest. Being outside is a difference, not a verdict, so the mark has no colour. The marks use exact values and the table shows them rounded, so a marked row can look level with the controls. Inside the controls’ range: median lines per commit, median files per commit, peak cyclomatic complexity. Computed here from the same documents the viewer reads.',
    );
    expect(compareHtml([sample('fc', 'agentic', agentic)])).toBe('');
  });

  it('a history longer than the controls is not marked, and the small print says why', () => {
    const withCommits = (doc: Sample['doc'], n: number) =>
      ({ ...doc, commits: Array.from({ length: n }, () => ({})) }) as Sample['doc'];
    const long = withCommits(agentic, 3000);
    const short = controls.map((c) => withCommits(c, 172));
    expect(comparisonLines(long, short).filter((l) => l.mark)).toEqual([]);
    expect(comparisonLines(withCommits(agentic, 172), short).filter((l) => l.mark)).toHaveLength(1);
    const sample = (producer: Sample['producer'], doc: Sample['doc']) =>
      ({ slug: producer, producer, doc }) as Sample;
    document.body.innerHTML = compareHtml([
      sample('agentic', long),
      ...short.map((c) => sample('human', c)),
    ]);
    expect(document.querySelector('p.small')!.textContent).toContain(
      'x has 3,000 commits and the controls cover their first 172, so its whole-history figures are not marked against them.',
    );
  });

  it('the controls record is made from the human controls only', () => {
    const sample = (producer: Sample['producer'], fnlen: number) =>
      ({
        producer,
        doc: {
          repo: `o/${producer}${fnlen}`,
          quality: { fnlen_p90: fnlen },
          areas: [],
          commits: [],
          complexity: [],
        },
      }) as unknown as Sample;
    const record = controlsOfCorpus([
      sample('agentic', 99),
      sample('human', 25),
      sample('human', 79),
      sample('added', 1),
    ]);
    expect(record).toEqual({ names: ['human25', 'human79'], fnlen_p90: [25, 79] });
  });
});
