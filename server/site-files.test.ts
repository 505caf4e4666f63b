import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { Compressor } from './compressor.ts';
import { prepare, tagMatches } from './responses.ts';
import { FileCache } from './site-files.ts';

describe('held files', () => {
  it('evicts the least recently served one at a time, and streams those too large to hold', async () => {
    const root = mkdtempSync(join(tmpdir(), 'tessaly-cache-'));
    for (const name of ['a', 'b', 'c']) writeFileSync(join(root, `${name}.png`), name.repeat(40));
    writeFileSync(join(root, 'd.png'), 'd'.repeat(200));
    const cache = new FileCache(new Compressor(), 100, 100);
    const get = (name: string) => cache.get({ root, within: '', name: `${name}.png` });
    const a = await get('a');
    await get('b');
    expect(await get('a')).toBe(a);
    await get('c');
    expect(cache.held()).toBe(80);
    // b was served longest ago and went; a is still held.
    expect(await get('a')).toBe(a);
    const held = cache.held();
    await get('b');
    expect(cache.held()).toBe(held);
    expect(await get('d')).toMatchObject({ path: join(root, 'd.png'), size: 200 });
    expect(await get('../x')).toBeNull();
  });
});

describe('If-None-Match', () => {
  it.each([
    [undefined, false],
    ['"t"', true],
    ['W/"t"', true],
    ['"a", W/"t"', true],
    ['*', true],
    ['"a"', false],
    ['"tt"', false],
  ])('%j matches "t": %s', (header, matches) => {
    expect(tagMatches(header, '"t"')).toBe(matches);
  });
});

describe('the background compressor', () => {
  it('compresses a body kept into a newer set even when the older set is gone', async () => {
    const compressor = new Compressor();
    const body = prepare('/a.json', Buffer.from('{"a": 1}'.repeat(200)));
    let set = 1;
    compressor.add(prepare('/b.json', Buffer.from('{"b": 2}'.repeat(200))));
    compressor.add(body, () => set === 1);
    compressor.add(body, () => set === 2);
    set = 2;
    await compressor.idle();
    expect(body.br!.length).toBeLessThan(body.raw.length);
    expect(body.gzip!.length).toBeLessThan(body.raw.length);
  });
});
