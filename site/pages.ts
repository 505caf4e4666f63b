// The three kinds of page written from the one template: their metadata, stage attributes,
// embedded document and the fixed content of the left panel.
import { corpusHtml } from './cards.ts';
import type { Sample } from './corpus-files.ts';
import { embedJson, escapeHtml } from './html.ts';

export const GENERAL_DESCRIPTION =
  'A visualization of how a codebase was produced, not who produced it. Commit volume and reach, edit fragmentation, rework and complexity growth, all on absolute scales.';

export interface PageFields {
  title: string;
  description: string;
  canonical: string;
  slug: string;
  producer: string;
  /** The embedded document, or null for an empty `doc` element. */
  doc: unknown;
  /** The sample whose card is marked `on`, or null. */
  ownCard: string | null;
}

export interface Fragments {
  read: string;
  'colour-intro': string;
  'colour-ramps': string;
  corpus: string;
  compare: string;
  intro: string;
  /** The desktop app's offer, which only the site's server adds when a release is out. */
  'get-app'?: string;
  'local-offer'?: string;
}

const path = (origin: string, p: string) => `${origin.replace(/\/+$/, '')}${p}`;

// A document is written into its page again whenever the site's pages change; documents are
// never changed once read, so each is serialised once.
const embedded = new WeakMap<object, string>();

function embeddedDoc(doc: unknown): string {
  if (doc === null || typeof doc !== 'object') return embedJson(doc);
  let text = embedded.get(doc);
  if (text === undefined) embedded.set(doc, (text = embedJson(doc)));
  return text;
}

export function homePage(origin: string, agentic: Sample | undefined): PageFields {
  return {
    title: 'Tessaly',
    description: GENERAL_DESCRIPTION,
    canonical: path(origin, '/'),
    slug: agentic?.slug ?? '',
    producer: 'agentic',
    doc: agentic?.doc ?? null,
    ownCard: agentic?.slug ?? null,
  };
}

export function samplePage(origin: string, sample: Sample): PageFields {
  const { repo, commits } = sample.doc;
  return {
    title: `${repo} · Tessaly`,
    description: `How ${repo} was produced, read from its first ${commits.length} non-merge commits.`,
    canonical: path(origin, `/r/${sample.slug}/`),
    slug: sample.slug,
    producer: sample.producer,
    doc: sample.doc,
    ownCard: sample.slug,
  };
}

export function openPage(origin: string): PageFields {
  return {
    title: 'Your repository · Tessaly',
    description: GENERAL_DESCRIPTION,
    canonical: path(origin, '/open/'),
    slug: '',
    producer: 'local',
    doc: null,
    ownCard: null,
  };
}

/** Writes one page from the template; every value is escaped for where it lands. */
export function renderPage(
  template: string,
  page: PageFields,
  fragments: Fragments,
  samples: Sample[],
  controls: unknown = {},
): string {
  const values: Record<string, string> = {
    title: escapeHtml(page.title),
    description: escapeHtml(page.description),
    canonical: escapeHtml(page.canonical),
    slug: escapeHtml(page.slug),
    producer: escapeHtml(page.producer),
    controls: escapeHtml(JSON.stringify(controls)),
    doc: page.doc === null ? '' : embeddedDoc(page.doc),
  };
  const content: Record<string, string> = {
    'get-app': '',
    'local-offer': '',
    ...fragments,
    corpus: corpusHtml(fragments.corpus, samples, page.ownCard),
  };
  // Placeholders first: the values are escaped, so none can hold a content marker, while the
  // content (cards name repositories) is never read again for placeholders.
  return template
    .replace(/\{\{(\w+)\}\}/g, (placeholder, name: string) => values[name] ?? placeholder)
    .replace(/<!-- content:([a-z-]+) -->/g, (marker, name: string) => content[name] ?? marker);
}
