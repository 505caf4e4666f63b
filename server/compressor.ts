// Makes the compressed forms of prepared bodies in the background, one body at a time, with
// zlib's asynchronous calls: the work runs on libuv's pool in small steps, so the event loop
// never waits on it and the pool keeps threads free for file reads. Until a body's forms are
// made it goes out as it is.
import { promisify } from 'node:util';
import { brotliCompress, constants, gzip } from 'node:zlib';
import type { Prepared } from './responses.ts';

const brotli = promisify(brotliCompress);
const gzipped = promisify(gzip);

interface Work {
  body: Prepared;
  /** Still wanted when its turn comes: a page set replaced since, or an evicted file, is not. */
  wanted: () => boolean;
}

export class Compressor {
  private readonly queue: Work[] = [];
  private readonly done = new WeakSet<Prepared>();
  private running: Promise<void> | null = null;

  constructor(private readonly log: (line: string) => void = console.error) {}

  /** Queues `body`; `first` puts it ahead of the others (a visitor is waiting for it). */
  add(body: Prepared, wanted: () => boolean = () => true, first = false): void {
    if (!body.compressible || this.done.has(body)) return;
    // Queued already (a page kept into the next set): its newest holder says whether it is wanted.
    const at = this.queue.findIndex((w) => w.body === body);
    const work = at >= 0 ? this.queue.splice(at, 1)[0] : { body, wanted };
    work.wanted = wanted;
    if (first || at === 0) this.queue.unshift(work);
    else if (at > 0) this.queue.splice(at, 0, work);
    else this.queue.push(work);
    this.running ??= this.drain().finally(() => (this.running = null));
  }

  /** Resolves once everything queued so far is compressed (for tests and benchmarks). */
  async idle(): Promise<void> {
    while (this.running) await this.running;
  }

  private async drain(): Promise<void> {
    for (let work = this.queue.shift(); work; work = this.queue.shift()) {
      if (!work.wanted() || this.done.has(work.body)) continue;
      this.done.add(work.body);
      const { raw } = work.body;
      try {
        const br = await brotli(raw, {
          params: {
            [constants.BROTLI_PARAM_QUALITY]: 9,
            [constants.BROTLI_PARAM_SIZE_HINT]: raw.length,
          },
        });
        const gz = await gzipped(raw, { level: 9 });
        // Only a form that saves something is worth a Vary and a decoding.
        work.body.br = br.length < raw.length ? br : null;
        work.body.gzip = gz.length < raw.length ? gz : null;
      } catch (error) {
        this.log(`compressing: ${error instanceof Error ? error.message : String(error)}`);
      }
    }
  }
}
