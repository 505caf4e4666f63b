// The site's pages as the page build and the site's server both write them: the template filled
// with the fixed texts, the Compare table, the controls record and each page's own fields.
import { existsSync, readFileSync } from 'node:fs';
import { compareHtml, comparisonOfCorpus, controlsOfCorpus } from './compare.ts';
import type { Sample } from './corpus-files.ts';
import { geometryFigure } from './figure.ts';
import { compactFragment } from './html.ts';
import {
  homePage,
  openPage,
  renderPage,
  samplePage,
  type Fragments,
  type PageFields,
} from './pages.ts';

function readFragments(): Omit<Fragments, 'compare'> {
  const read = (name: string) =>
    existsSync(`assets/content/${name}.html`)
      ? compactFragment(readFileSync(`assets/content/${name}.html`, 'utf8'))
      : '';
  return {
    read: read('read').replace('<!-- figure:geometry -->', geometryFigure()),
    'colour-intro': read('colour-intro'),
    'colour-ramps': read('colour-ramps'),
    corpus: read('corpus'),
    intro: read('intro'),
  };
}

/** The controls record and the comparison record, as the engine reads them. */
export function corpusReference(samples: Sample[]): string {
  return `${JSON.stringify({ controls: controlsOfCorpus(samples), compare: comparisonOfCorpus(samples) })}\n`;
}

/** What every page shares that the corpus alone fixes: the template, the fixed texts, the
 * Compare table and the controls record (added samples take part in neither). */
export interface RendererBase {
  template: string;
  fragments: Omit<Fragments, 'get-app' | 'local-offer'>;
  controls: unknown;
}

export function rendererBase(samples: Sample[]): RendererBase {
  return {
    template: readFileSync('assets/template.html', 'utf8'),
    fragments: { ...readFragments(), compare: compareHtml(samples) },
    controls: controlsOfCorpus(samples),
  };
}

/** Writes pages from the template and the fixed texts, noting placeholders left unfilled. */
export function pageRenderer(
  samples: Sample[],
  extra: Partial<Fragments> = {},
  base: RendererBase = rendererBase(samples),
): {
  page: (fields: PageFields) => string;
  unfilled: Set<string>;
} {
  const { template, controls } = base;
  const fragments = { ...base.fragments, ...extra };
  const unfilled = new Set<string>();
  const page = (fields: PageFields) => {
    const html = renderPage(template, fields, fragments, samples, controls);
    for (const [left] of html.matchAll(/\{\{\w+\}\}|<!-- content:[a-z-]+ -->/g)) unfilled.add(left);
    return html;
  };
  return { page, unfilled };
}

/** What each page of the site shows, by its served path: home, "/open/" and one per sample. */
export function sitePageFields(origin: string, samples: Sample[]): [string, PageFields][] {
  const agentic = samples.find((s) => s.producer === 'agentic');
  if (!agentic) console.warn('pagebuild: no agentic sample; the home page carries no document');
  return [
    ['/index.html', homePage(origin, agentic)],
    ['/open/index.html', openPage(origin)],
    ...samples.map((s): [string, PageFields] => [`/r/${s.slug}/index.html`, samplePage(origin, s)]),
  ];
}

/** Every page of the site by its served path. */
export function sitePages(
  origin: string,
  samples: Sample[],
  page: (fields: PageFields) => string,
): Map<string, string> {
  return new Map(sitePageFields(origin, samples).map(([path, fields]) => [path, page(fields)]));
}
