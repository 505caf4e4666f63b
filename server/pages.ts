// The site's pages, written from the template for the shipped corpus and the repositories added
// here, held prepared in memory. A change renders every page anew and swaps the whole set in at
// once, so no visitor sees cards of one state and a page of another.
import { pageRenderer, sitePages } from '../tools/pagebuild/site.ts';
import type { Sample } from '../tools/pagebuild/corpus-files.ts';
import type { Fragments } from '../tools/pagebuild/pages.ts';
import { prepare, type Prepared } from './responses.ts';

export class Pages {
  private current = new Map<string, Prepared>();

  constructor(private readonly origin: string) {}

  /** Renders every page for these samples, with asset names replaced by their hashed ones. */
  render(samples: Sample[], assetNames: Map<string, string>, extra: Partial<Fragments>): void {
    const { page } = pageRenderer(samples, extra);
    const next = new Map<string, Prepared>();
    for (const [path, html] of sitePages(this.origin, samples, page)) {
      let text = html;
      for (const [plain, hashed] of assetNames) text = text.split(`"${plain}"`).join(`"${hashed}"`);
      next.set(path, prepare(path, Buffer.from(text)));
    }
    this.current = next;
  }

  /** The page a request path names: "/", "/open/", "/r/{slug}/" (with or without the slash). */
  find(urlPath: string): Prepared | undefined {
    const trimmed = urlPath.replace(/\/index\.html$/, '/').replace(/\/+$/, '');
    return this.current.get(trimmed === '' ? '/index.html' : `${trimmed}/index.html`);
  }

  home(): Prepared | undefined {
    return this.current.get('/index.html');
  }
}
