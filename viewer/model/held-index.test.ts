import { describe, expect, it } from 'vitest';
import {
  contentKey,
  INDEX_KEY,
  MAX_HELD_RECORDS,
  MAX_HELD_SIZE,
  planWrite,
  readIndex,
  type HeldIndex,
} from './held-index.ts';

const DAY = 86_400_000;

/** The store after `opens` writes: its keys and index, as a write leaves them. */
function afterOpens(opens: { key: string; size: number }[], step = 1_000) {
  let keys: string[] = [];
  let index: HeldIndex = {};
  opens.forEach(({ key, size }, i) => {
    const plan = planWrite(keys, index, key, { at: i * step, size }, i * step);
    keys = [...keys.filter((k) => !plan.remove.includes(k) && k !== key), key];
    index = plan.index;
  });
  return { keys, index };
}

describe('which held documents a write keeps', () => {
  it('keeps one record however often the same document is opened', () => {
    const { keys, index } = afterOpens(Array(200).fill({ key: 'doc-a', size: 6_000_000 }));
    expect(keys).toEqual(['doc-a']);
    expect(index).toEqual({ 'doc-a': { at: 199_000, size: 6_000_000 } });
  });

  it.each([
    ['many small documents', 1_000],
    ['many large documents', 30_000_000],
  ])('bounds the count and the size of %s', (_, size) => {
    const opens = Array.from({ length: 200 }, (_, i) => ({ key: `doc-${i}`, size }));
    const { keys, index } = afterOpens(opens);
    const total = Object.values(index).reduce((sum, e) => sum + e.size, 0);
    expect(keys.length).toBeLessThanOrEqual(MAX_HELD_RECORDS);
    expect(total).toBeLessThanOrEqual(MAX_HELD_SIZE);
    expect(keys).toContain('doc-199');
    expect(Object.keys(index).sort()).toEqual([...keys].sort());
  });

  it('keeps the newest even when it alone is over the size limit', () => {
    const plan = planWrite(
      ['doc-old'],
      { 'doc-old': { at: 5, size: 10 } },
      'doc-big',
      {
        at: 10,
        size: MAX_HELD_SIZE + 1,
      },
      10,
    );
    expect(plan).toEqual({
      index: { 'doc-big': { at: 10, size: MAX_HELD_SIZE + 1 } },
      remove: ['doc-old'],
    });
  });

  it('sweeps what is more than a day old, dating records of earlier pages by their key', () => {
    const now = 10 * DAY;
    const keys = [
      INDEX_KEY,
      'doc-day',
      'doc-older',
      `${now - DAY}-abc`,
      `${now - DAY - 1}-abd`,
      'odd',
    ];
    const stored = readIndex({
      'doc-day': { at: now - DAY, size: 1 },
      'doc-older': { at: now - DAY - 1, size: 1 },
      'doc-gone': { at: now, size: 1 },
    });
    const plan = planWrite(keys, stored, 'doc-new', { at: now, size: 1 }, now);
    expect(plan.remove.sort()).toEqual(['doc-older', `${now - DAY - 1}-abd`, 'odd'].sort());
    expect(Object.keys(plan.index).sort()).toEqual(
      ['doc-new', 'doc-day', `${now - DAY}-abc`].sort(),
    );
  });

  it('reads a damaged index as holding only its sound entries', () => {
    expect(readIndex(null)).toEqual({});
    expect(readIndex([1])).toEqual({});
    expect(
      readIndex({
        a: { at: 1, size: 2 },
        b: { at: 'x', size: 1 },
        c: { at: 1, size: -1 },
        d: null,
      }),
    ).toEqual({ a: { at: 1, size: 2 } });
  });
});

describe('content keys', () => {
  it('gives the same text the same key and another text another', async () => {
    const text = JSON.stringify({ repo: 'a/b', commits: [1, 2, 3] });
    expect(await contentKey(text)).toBe(await contentKey(text));
    expect(await contentKey(text)).toMatch(/^doc-[0-9a-f]{64}$/);
    expect(await contentKey(text + ' ')).not.toBe(await contentKey(text));
  });
});
