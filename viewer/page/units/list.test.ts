// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { alive, commit, doc, view } from '../__fixtures__/doc.ts';
import { badgeText, renderStats, renderUnits, unitsModel } from './list.ts';

const units = [
  { id: 'src/a.rs', area: 'core' },
  { id: 'src/b.rs', area: 'core' },
  { id: 'src/c.rs', area: 'core' },
  { id: 'tests/t.rs', area: 'tests' },
  { id: '<img src=x onerror=alert(1)>', area: 'docs' },
];

describe('units list', () => {
  test('groups by area in document order, largest first, ties in the order units came alive', () => {
    const d = doc({ units });
    const v = view({
      k: 1,
      commit: commit({ changes: [[2, 1, 0, 7]] }),
      // c and a tie at 7; c came alive first
      alive: alive([
        [4, 3],
        [3, 50],
        [2, 7],
        [0, 7],
        [1, 99],
      ]),
    });
    const model = unitsModel(d, v);
    expect(model.groups.map((g) => [g.label, g.alive, g.rows.map((r) => r.id)])).toEqual([
      ['core', 3, ['src/b.rs', 'src/c.rs', 'src/a.rs']],
      ['tests', 1, ['tests/t.rs']],
      ['docs', 1, ['<img src=x onerror=alert(1)>']],
    ]);
    expect(model.groups[0].rows.map((r) => r.hot)).toEqual([false, true, false]);
    expect(model.groups[0].rows[0].width).toBe(100);
    expect([model.lines, model.units, model.tests, model.docs]).toEqual([166, 5, 1, 1]);

    const list = renderUnits(model);
    const host = document.createElement('div');
    host.append(list);
    expect(host.querySelector('img')).toBeNull();
    expect(host.querySelector('.grp')!.textContent).toBe('core · 3');
    expect(host.querySelector('.f.hot')!.getAttribute('data-u')).toBe('2');
  });

  test('an area over 150 alive units shows 150 rows and counts the rest', () => {
    const many = Array.from({ length: 151 }, (_, i) => ({ id: `f${i}`, area: 'core' }));
    const model = unitsModel(
      doc({ units: many }),
      view({ k: 1, alive: alive(many.map((_, i) => [i, i + 1])) }),
    );
    expect(model.groups[0].rows).toHaveLength(150);
    expect(model.groups[0].more).toBe(1);
    expect(model.lines).toBe((151 * 152) / 2);
    const host = document.createElement('div');
    host.append(renderUnits(model));
    expect(host.querySelector('.grp.more')!.textContent).toBe('and 1 more, smaller');
  });

  test('a long path is cut in the middle with the whole path on hover, under column headers', () => {
    const path = 'crates/core/src/very/deep/folder/structure/lib/parser.rs';
    const d = doc({ units: [{ id: path, area: 'core' }] });
    const host = document.createElement('div');
    host.append(renderUnits(unitsModel(d, view({ k: 1, alive: alive([[0, 12345]]) }))));
    const name = host.querySelector('.f-name')!;
    expect(name.textContent).toBe('crates/core/src/very/…/parser.rs');
    expect(name.getAttribute('title')).toBe(path);
    expect(host.querySelector('.f-tot')!.textContent).toBe('12,345');
    expect([...host.querySelectorAll('.f-head span')].map((e) => e.textContent)).toEqual([
      'unit, largest first',
      'CC',
      'lines',
    ]);
  });

  test('with nothing alive: one line, and zeros in the stats', () => {
    const model = unitsModel(doc({ units }), view());
    const host = document.createElement('div');
    host.append(renderUnits(model));
    expect(host.textContent).toBe('No units yet.');
    host.replaceChildren(renderStats(model));
    expect(host.textContent).toBe('0 lines0 units0 tests0 docs');
  });

  test.each([
    [null, ''],
    [{ max: 12, mean: 3.4, long: 2 }, '12 · 3.4 · 2L'],
    [{ max: 4, mean: 2, long: 0 }, '4 · 2'],
  ])('badge of %o reads "%s"', (cx, text) => expect(badgeText(cx)).toBe(text));

  test('the badge is marked bad over CC 10', () => {
    const d = doc({ units });
    const cx = { max: 11, mean: 2, long: 0 };
    const host = document.createElement('div');
    host.append(renderUnits(unitsModel(d, view({ k: 1, alive: alive([[0, 5]]), cxOf: () => cx }))));
    const badge = host.querySelector('.cx')!;
    expect(badge.className).toBe('cx bad');
    expect(badge.getAttribute('title')).toBe(
      'peak CC / mean CC per function / functions over 50 lines',
    );
  });
});
