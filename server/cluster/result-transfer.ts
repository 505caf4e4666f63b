// A finished measurement on its way from a worker to the web server, as one streamed body: for
// each file a header line {"name","size"} and then its bytes, closed by {"end":true}. The reader
// trusts nothing: names are the measurement's own, sizes are capped, and a body cut short or
// malformed leaves nothing behind and says why.
import { createReadStream, createWriteStream, type WriteStream } from 'node:fs';
import { mkdir, readdir, rm, stat } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { finished } from 'node:stream/promises';
import { isResultFile } from './names.ts';

export interface TransferLimits {
  /** All files together. */
  totalBytes: number;
  fileBytes: number;
  files: number;
}

export class BadTransfer extends Error {}

const HEADER_BYTES = 256;

async function resultFiles(folder: string): Promise<string[]> {
  const code = join(folder, 'code');
  const codeFiles = await readdir(code).catch(() => [] as string[]);
  return ['measurement.json', ...codeFiles.sort().map((name) => `code/${name}`)].filter(
    isResultFile,
  );
}

export async function* packResult(folder: string): AsyncGenerator<Buffer> {
  for (const name of await resultFiles(folder)) {
    const path = join(folder, name);
    const { size } = await stat(path);
    yield Buffer.from(`${JSON.stringify({ name, size })}\n`);
    let sent = 0;
    for await (const chunk of createReadStream(path) as AsyncIterable<Buffer>) {
      sent += chunk.length;
      yield chunk;
    }
    if (sent !== size) throw new Error(`${name} changed while it was sent`);
  }
  yield Buffer.from('{"end":true}\n');
}

interface Header {
  name: string;
  size: number;
}

function header(line: string, seen: Set<string>, limits: TransferLimits): Header | 'end' {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    throw new BadTransfer('a file header is not JSON');
  }
  const entry = (value ?? {}) as Record<string, unknown>;
  if (entry.end === true) return 'end';
  const { name, size } = entry;
  if (typeof name !== 'string' || !isResultFile(name) || seen.has(name)) {
    throw new BadTransfer(`unusable file name ${JSON.stringify(name).slice(0, 80)}`);
  }
  if (!Number.isSafeInteger(size) || (size as number) < 0 || (size as number) > limits.fileBytes) {
    throw new BadTransfer(`${name}: unusable size`);
  }
  return { name, size: size as number };
}

/** Writes the transferred files under `into`; on any fault removes what it wrote and throws. */
export async function unpackResult(
  source: AsyncIterable<Buffer>,
  into: string,
  limits: TransferLimits,
): Promise<void> {
  const seen = new Set<string>();
  let pending: Buffer = Buffer.alloc(0);
  let current: { header: Header; left: number; out: WriteStream } | null = null;
  let total = 0;
  let ended = false;
  const open = async (entry: Header) => {
    const path = join(into, entry.name);
    await mkdir(dirname(path), { recursive: true });
    return { header: entry, left: entry.size, out: createWriteStream(path, { flags: 'wx' }) };
  };
  const close = async () => {
    current!.out.end();
    await finished(current!.out);
    current = null;
  };
  try {
    for await (const chunk of source) {
      pending = pending.length ? Buffer.concat([pending, chunk]) : chunk;
      while (pending.length && !ended) {
        if (current) {
          const piece = pending.subarray(0, current.left);
          pending = pending.subarray(piece.length);
          current.left -= piece.length;
          if (!current.out.write(piece)) await new Promise((go) => current!.out.once('drain', go));
          if (current.left === 0) await close();
          continue;
        }
        const newline = pending.indexOf(10);
        if (newline < 0) {
          if (pending.length > HEADER_BYTES) throw new BadTransfer('a file header is too long');
          break;
        }
        const entry = header(pending.subarray(0, newline).toString('utf8'), seen, limits);
        pending = pending.subarray(newline + 1);
        if (entry === 'end') {
          ended = true;
          break;
        }
        seen.add(entry.name);
        total += entry.size;
        if (seen.size > limits.files || total > limits.totalBytes) {
          throw new BadTransfer('the measurement is larger than this site takes');
        }
        current = await open(entry);
        if (entry.size === 0) await close();
      }
      if (ended && pending.length) throw new BadTransfer('bytes after the end');
    }
    if (!ended || current) throw new BadTransfer('the upload was cut short');
    if (!seen.has('measurement.json')) throw new BadTransfer('no measurement.json');
  } catch (error) {
    if (current) current.out.destroy();
    await rm(into, { recursive: true, force: true });
    throw error;
  }
}
