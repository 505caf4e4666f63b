// The site's pages, written from the template for the shipped corpus and the repositories added
// here, held prepared in memory. A change writes the pages anew one at a time, a turn of the
// event loop each, and swaps the whole set in at once, so no visitor sees cards of one state and
// a page of another, and no visitor waits while it is written. A page whose text did not change
// keeps its compressed forms; the others are compressed in the background after the swap.
import { setImmediate as nextTurn } from 'node:timers/promises';
import type { Sample } from '../site/corpus-files.ts';
import type { Fragments } from '../site/pages.ts';
import { pageRenderer, sitePageFields, type RendererBase } from '../site/render.ts';
import type { Compressor } from './compressor.ts';
import { contentTag, prepare, type Prepared } from './responses.ts';

/** The template and fixed texts naming the assets by their hashed names (documents never do). */
function withHashedNames(base: RendererBase, assetNames: Map<string, string>): RendererBase {
  const rename = (text: string) => {
    for (const [plain, hashed] of assetNames) text = text.split(`"${plain}"`).join(`"${hashed}"`);
    return text;
  };
  const fragments = Object.fromEntries(
    Object.entries(base.fragments).map(([name, html]) => [name, rename(html)]),
  ) as RendererBase['fragments'];
  return { ...base, template: rename(base.template), fragments };
}

export class Pages {
  private current = new Map<string, Prepared>();

  constructor(
    private readonly origin: string,
    private readonly base: RendererBase,
    private readonly compressor: Compressor,
  ) {}

  /** Renders every page for these samples, with asset names replaced by their hashed ones. */
  async render(
    samples: Sample[],
    assetNames: Map<string, string>,
    extra: Partial<Fragments>,
  ): Promise<void> {
    const { page } = pageRenderer(samples, extra, withHashedNames(this.base, assetNames));
    const before = new Map([...this.current.values()].map((body) => [body.etag, body]));
    const next = new Map<string, Prepared>();
    for (const [path, fields] of sitePageFields(this.origin, samples)) {
      await nextTurn();
      const raw = Buffer.from(page(fields));
      const etag = contentTag(raw);
      const body = before.get(etag) ?? prepare(path, raw, etag);
      // The forms a request names it by most often, looked up as they come.
      const folder = path.slice(0, -'index.html'.length);
      for (const alias of [path, folder, folder.replace(/(.)\/$/, '$1')]) next.set(alias, body);
    }
    this.current = next;
    for (const body of new Set(next.values())) {
      this.compressor.add(body, () => this.current === next);
    }
  }

  /** The page a request path names: "/", "/open/", "/r/{slug}/" (with or without the slash). */
  find(urlPath: string): Prepared | undefined {
    const exact = this.current.get(urlPath);
    if (exact) return exact;
    const trimmed = urlPath.replace(/\/index\.html$/, '/').replace(/\/+$/, '');
    return this.current.get(trimmed === '' ? '/index.html' : `${trimmed}/index.html`);
  }

  home(): Prepared | undefined {
    return this.current.get('/index.html');
  }
}
