// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { parseComparison } from '../viewer/lib/controls/comparison.ts';
import { compareHtml, controlsOfCorpus } from './compare.ts';
import type { Sample } from './corpus-files.ts';

function docOf(signature: object, quality: object = {}, correction: object = {}): Sample['doc'] {
  return { repo: 'o/x', signature, quality, correction } as unknown as Sample['doc'];
}

describe('the Compare tab as written', () => {
  const agentic = docOf({ size_median: 13.5, gap_under10: 0.009, files_median: 1 }, { cc_max: 41 });
  const controls = [
    docOf({ size_median: 8, gap_under10: 0.012, files_median: 1 }, { cc_max: 19 }),
    docOf({ size_median: 24, gap_under10: 0.07, files_median: 1 }, { cc_max: 41 }),
  ];
  const sample = (slug: string, producer: Sample['producer'], doc: Sample['doc']) =>
    ({ slug, producer, doc: { ...doc, repo: `owner/${slug}` } }) as Sample;
  const withCommits = (doc: Sample['doc'], n: number) =>
    ({ ...doc, commits: Array.from({ length: n }, () => ({})) }) as Sample['doc'];

  it('writes marked rows with class sep, the header, the small print and the record', () => {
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
    expect(document.querySelector('tr.sep td.out .mark')!.getAttribute('title')).toBe(
      'below every control',
    );
    expect(document.querySelector('p.small')!.textContent).toBe(
      'A row is marked when the agentic value falls outside the range of both controls: ↑ above the highest, ↓ below the lowest. Being outside is a difference, not a verdict, so the mark has no colour. The marks use exact values and the table shows them rounded, so a marked row can look level with the controls. Inside the controls’ range: median lines per commit, median files per commit, peak cyclomatic complexity. Computed here from the same documents the viewer reads.',
    );
    const ref = parseComparison(document.getElementById('compare')!.dataset.compare)!;
    expect(ref.names).toEqual(['rg', 'fd']);
    expect(ref.agentic?.values['signature.size_median']).toBe(13.5);
    expect(ref.controls['signature.size_median']).toEqual([8, 24]);
    expect(compareHtml([sample('fc', 'agentic', agentic)])).toBe('');
  });

  it('a history longer than the controls is not marked, and the small print says why', () => {
    const short = controls.map((c, i) => sample(`c${i}`, 'human', withCommits(c, 172)));
    document.body.innerHTML = compareHtml([
      sample('x', 'agentic', withCommits(agentic, 3000)),
      ...short,
    ]);
    expect(document.querySelectorAll('.mark')).toHaveLength(0);
    expect(document.querySelector('p.small')!.textContent).toContain(
      'x has 3,000 commits and the controls cover their first 172, so its whole-history figures are not marked against them.',
    );
    document.body.innerHTML = compareHtml([
      sample('x', 'agentic', withCommits(agentic, 172)),
      ...short,
    ]);
    expect(document.querySelectorAll('.mark')).toHaveLength(1);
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
