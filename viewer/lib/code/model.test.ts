import { describe, expect, it } from 'vitest';
import {
  buildRows,
  chooseSnapshot,
  deriveFigures,
  freshness,
  legend,
  rowHtml,
  whenLine,
  whenWithoutText,
  type PanelSnapshot,
} from './model.ts';

const text = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`);

function snap(over: Partial<PanelSnapshot> = {}): PanelSnapshot {
  const lines = over.lines ?? text(6);
  return {
    k: 4,
    lines,
    origin: lines.map(() => 4),
    added: [],
    removed: [],
    fns: [],
    ...over,
  };
}

describe('snapshot choice', () => {
  const snaps = [{ k: 2 }, { k: 5, gone: true as const }, { k: 9 }];

  it.each([
    [0, undefined],
    [2, undefined],
    [3, 2],
    [6, 5],
    [9, 5],
    [10, 9],
  ])('at position %i takes the snapshot of commit %s', (k, expected) => {
    expect(chooseSnapshot(snaps, k)?.k).toBe(expected);
  });

  it('names why there is no text', () => {
    expect(whenWithoutText(undefined)).toBe('not written yet');
    expect(whenWithoutText({ k: 5, gone: true })).toBe('removed at commit 6');
    expect(whenWithoutText({ k: 5, skipped: true })).toBe('binary or too large to show');
  });

  it('writes the when line with the hash of the changing commit', () => {
    expect(whenLine(12, snap({ k: 7 }), 'abc1234')).toBe(
      'at commit 12 · last changed at commit 8 (abc1234)',
    );
  });
});

describe('changed blocks', () => {
  it.each([
    [
      'three removed lines directly followed by two added ones',
      [3, 4],
      [{ after: 2, lines: ['a', 'b', 'c'] }],
      1,
    ],
    ['a removal with no added line after it', [5], [{ after: 2, lines: ['a'] }], 2],
    ['two separate runs of added lines', [1, 2, 5], [], 2],
    [
      'a removal before the first line followed by an addition',
      [1],
      [{ after: 0, lines: ['a'] }],
      1,
    ],
    ['nothing changed', [], [], 0],
  ])('%s', (_, added, removed, blocks) => {
    expect(deriveFigures(snap({ added, removed })).blocks).toBe(blocks);
  });

  it('labels one block in the singular and counts removed lines', () => {
    const chips = legend(
      deriveFigures(snap({ added: [2], removed: [{ after: 1, lines: ['x', 'y'] }] })),
    );
    expect(chips.map((c) => c.channel)).toEqual(['thickness', 'tail', 'wave', 'ripple', 'knot']);
    expect(chips[2].text).toEqual([{ bold: '2' }, ' removed']);
    expect(chips[3].text).toEqual([{ bold: '1' }, ' block', ' changed']);
    expect(chips[4].text).toEqual(['no functions parsed']);
  });

  it('groups the line count by thousands', () => {
    expect(legend(deriveFigures(snap({ lines: text(1234) })))[0].text[0]).toEqual({
      bold: '1,234',
    });
  });
});

describe('knot function', () => {
  it('takes the first listed of two with the same highest cc', () => {
    const f = deriveFigures(
      snap({
        fns: [
          ['small', 1, 2, 3],
          ['first', 3, 4, 9],
          ['second', 5, 6, 9],
        ],
      }),
    );
    expect(f.knot).toEqual({ name: 'first', first: 3, last: 4, cc: 9 });
    expect(legend(f)[4].text).toEqual(['CC ', { bold: '9' }, ' in ', { code: 'first' }]);
  });
});

describe('rows', () => {
  it('places removed lines, the knot head and knot rows in reading order', () => {
    const s = snap({
      lines: ['fn a() {', '', '}', 'tail'],
      origin: [4, 1, 4, 0],
      added: [1],
      removed: [
        { after: 0, lines: ['old head'] },
        { after: 3, lines: ['old tail'] },
      ],
      fns: [['a', 1, 3, 2]],
    });
    const rows = buildRows(s, deriveFigures(s), 5);
    expect(rows.map((r) => (r.kind === 'line' ? r.n : r.kind))).toEqual([
      'del',
      'knot-head',
      1,
      2,
      3,
      'del',
      4,
    ]);
    expect(rows[1]).toEqual({ kind: 'knot-head', text: 'CC 2 · a' });
    const line = (n: number) => rows.find((r) => r.kind === 'line' && r.n === n)!;
    expect(line(1)).toMatchObject({ add: true, knot: true, fresh: 100 });
    expect(line(4)).toMatchObject({ add: false, knot: false });
  });

  it('draws 1500 of 1501 lines, then the more-lines row, and drops removals past the cap', () => {
    const s = snap({
      lines: text(1501),
      origin: undefined,
      removed: [{ after: 1501, lines: ['gone'] }],
    });
    const rows = buildRows(s, deriveFigures(s), 5);
    expect(rows.filter((r) => r.kind === 'line')).toHaveLength(1500);
    expect(rows.at(-1)).toEqual({ kind: 'more', text: '… 1 more line' });
    expect(rows.some((r) => r.kind === 'del')).toBe(false);
  });

  it('shows an empty line as one space and escapes markup', () => {
    const html = (lines: string[]) => {
      const s = snap({ lines });
      return buildRows(s, deriveFigures(s), 5).map(rowHtml).join('');
    };
    expect(html(['']).includes('<span class="ln">1</span><span class="lt"> </span>')).toBe(true);
    expect(html(['if a < b && c > d {'])).toContain('if a &lt; b &amp;&amp; c &gt; d {');
  });
});

describe('freshness', () => {
  it.each([
    ['written by the current commit', 9, 10, 1],
    ['128 commits old', 0, 129, 0],
    ['older than that', 0, 500, 0],
    ['without an origin', -1, 10, 0],
    ['one commit old', 8, 10, 1 - 1 / Math.log2(129)],
  ])('a line %s', (_, origin, k, expected) => {
    expect(freshness(origin, k)).toBeCloseTo(expected, 10);
  });
});
