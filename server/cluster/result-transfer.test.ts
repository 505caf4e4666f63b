import { existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { failureSentence, WORKER_STOPPED } from './redis-queue.ts';
import { isResultFile, redisEndpoint } from './names.ts';
import { BadTransfer, packResult, unpackResult } from './result-transfer.ts';

const LIMITS = { totalBytes: 1000, fileBytes: 600, files: 4 };
const fresh = () => join(mkdtempSync(join(tmpdir(), 'tessaly-transfer-')), 'in');

async function* pieces(...parts: (string | Buffer)[]): AsyncGenerator<Buffer> {
  for (const part of parts) yield Buffer.from(part);
}

const file = (name: string, body: string) =>
  `${JSON.stringify({ name, size: body.length })}\n${body}`;
const END = '{"end":true}\n';

describe('a measurement between worker and web server', () => {
  it('arrives as it was written, whatever the chunking', async () => {
    const from = mkdtempSync(join(tmpdir(), 'tessaly-result-'));
    mkdirSync(join(from, 'code'));
    writeFileSync(join(from, 'measurement.json'), '{"repo":"x"}');
    writeFileSync(join(from, 'code', '0.json'), '[1,2,3]');
    writeFileSync(join(from, 'code', 'stray.txt'), 'not sent');
    const sent: Buffer[] = [];
    for await (const chunk of packResult(from)) sent.push(chunk);
    const bytes = Buffer.concat(sent);
    // One byte a chunk: headers and bodies split anywhere.
    const into = fresh();
    await unpackResult(
      pieces(
        ...bytes
          .toString('latin1')
          .split('')
          .map((c) => Buffer.from(c, 'latin1')),
      ),
      into,
      LIMITS,
    );
    expect(readFileSync(join(into, 'measurement.json'), 'utf8')).toBe('{"repo":"x"}');
    expect(readFileSync(join(into, 'code', '0.json'), 'utf8')).toBe('[1,2,3]');
    expect(existsSync(join(into, 'code', 'stray.txt'))).toBe(false);
  });

  it.each([
    ['cut short inside a file', [file('measurement.json', '{}').slice(0, -1)]],
    ['without its end', [file('measurement.json', '{}')]],
    ['without a document', [file('code/1.json', '[]'), END]],
    ['a name outside the measurement', [file('../evil.json', '{}'), END]],
    ['a name given twice', [file('measurement.json', '{}'), file('measurement.json', '{}'), END]],
    ['a file over its cap', [`{"name":"measurement.json","size":601}\n`, 'x'.repeat(601), END]],
    [
      'more than the whole cap',
      [file('measurement.json', 'x'.repeat(500)), file('code/1.json', 'y'.repeat(501)), END],
    ],
    ['a header that is no JSON', ['nonsense\n', END]],
    ['a header that never ends', ['{'.repeat(300)]],
    ['bytes after the end', [file('measurement.json', '{}'), END, 'more']],
  ])('is refused and leaves nothing when %s', async (_, parts) => {
    const into = fresh();
    await expect(unpackResult(pieces(...parts), into, LIMITS)).rejects.toBeInstanceOf(BadTransfer);
    expect(existsSync(into)).toBe(false);
  });
});

describe('what the cluster takes from its settings and its workers', () => {
  it.each([
    ['redis://127.0.0.1:6379', { host: '127.0.0.1', port: 6379 }],
    ['redis://queue.internal:6380/', { host: 'queue.internal', port: 6380 }],
    ['redis://[::1]:6379', { host: '::1', port: 6379 }],
    ['redis://127.0.0.1', null],
    ['rediss://127.0.0.1:6379', null],
    ['redis://user:pw@host:6379', null],
    ['redis://host:0', null],
  ])('reads %s', (url, endpoint) => expect(redisEndpoint(url)).toEqual(endpoint));

  it.each([
    ['measurement.json', true],
    ['code/12.json', true],
    ['code/012.json', false],
    ['code/../x.json', false],
    ['sample.json', false],
  ])('takes %s as a result file: %s', (name, ok) => expect(isResultFile(name)).toBe(ok));

  it.each([
    ['Could not clone https://example.org/a/b.', 'Could not clone https://example.org/a/b.'],
    ['job stalled more than allowable limit', WORKER_STOPPED],
    ['ENOENT: no such file, mkdtemp /srv/x\nat stack', 'The measurement failed.'],
    ['x'.repeat(300), 'The measurement failed.'],
    [undefined, 'The measurement failed.'],
  ])('shows a worker’s failure %s to visitors as a sentence', (reason, shown) =>
    expect(failureSentence(reason)).toBe(shown),
  );
});
