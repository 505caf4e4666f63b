// @vitest-environment happy-dom
import { describe, expect, test } from 'vitest';
import { commit, doc } from '../__fixtures__/doc.ts';
import { logRows, renderLog } from './list.ts';

describe('log list', () => {
  const commits = Array.from({ length: 100 }, (_, i) =>
    commit({ h: `h${i}`, s: `subject ${i + 1}`, gap: i === 0 ? null : 59.6, add: i, del: 2 }),
  );
  const d = doc({ commits });

  test('the last 80 commits up to k, newest first, the current one marked', () => {
    const rows = logRows(d, 90, () => [1, 2, 3]);
    expect(rows).toHaveLength(80);
    expect(rows[0]).toMatchObject({ index: 89, current: true, add: '+89', del: '−2' });
    expect(rows.at(-1)!.index).toBe(10);
    expect(rows.filter((r) => r.current)).toHaveLength(1);
    expect(rows[0].meta).toBe('#90 · 2026-08-28 10:00 · h89 · 1 file · 1 hunk · +60 min');
  });

  test('the first commit has no gap text; counts of one are singular; a negative gap has a minus only', () => {
    const rows = logRows(d, 1, () => [1, 2, 3]);
    expect(rows.map((r) => r.meta)).toEqual(['#1 · 2026-08-28 10:00 · h0 · 1 file · 1 hunk']);
    const back = doc({ commits: [commit({}), commit({ h: 'h1', files: 2, hunks: 3, gap: -32 })] });
    expect(logRows(back, 2, () => [1, 2, 3])[0].meta).toBe(
      '#2 · 2026-08-28 10:00 · h1 · 2 files · 3 hunks · -32 min',
    );
  });

  test('rendering keeps subjects as text and carries the commit index', () => {
    const markup = doc({ commits: [commit({ s: '<script>x</script>' })] });
    const host = document.createElement('div');
    host.append(renderLog(logRows(markup, 1, () => [9, 9, 9])));
    expect(host.querySelector('script')).toBeNull();
    expect(host.querySelector('.c.cur')!.getAttribute('data-c')).toBe('0');
    expect(host.querySelector('.c-s')!.textContent).toBe('<script>x</script>');
    host.replaceChildren(renderLog([]));
    expect(host.textContent).toBe('No commits yet.');
  });
});
