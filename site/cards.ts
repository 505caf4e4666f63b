// The corpus cards of the Corpus tab, one per sample, grouped by what produced the repository.
import { counted, dayCount, percent, plain, shortName } from '../viewer/lib/format.ts';
import { escapeHtml } from './html.ts';
import type { Sample } from './corpus-files.ts';

export type Producer = 'agentic' | 'human' | 'added';

const GROUPS: Producer[] = ['agentic', 'human', 'added'];

/** "{commits} commits · {days} days · {size} lines/commit · {rewritten} % later rewritten" */
export function numbersLine(doc: Sample['doc']): string {
  const commits = doc.commits.length;
  const { days, size_median } = doc.signature;
  const rewritten = percent(doc.correction.rewrite_rate);
  return `${counted(commits, 'commit')} · ${dayCount(days)} · ${plain(size_median)} lines/commit · ${rewritten} later rewritten`;
}

/** The page a card opens: the agentic sample is the home page. */
export function cardHref(sample: Pick<Sample, 'slug' | 'producer'>): string {
  return sample.producer === 'agentic' ? '/' : `/r/${sample.slug}`;
}

export function cardHtml(sample: Sample, on: boolean): string {
  const slug = escapeHtml(sample.slug);
  const producer = escapeHtml(sample.producer);
  const remove =
    sample.producer === 'added'
      ? `<button class="drop" type="button" data-slug="${slug}" title="Remove ${slug}" hidden>Remove</button>`
      : '';
  return (
    `<div class="card${on ? ' on' : ''}">` +
    `<a href="${escapeHtml(cardHref(sample))}">` +
    `<span class="card-t"><b>${escapeHtml(shortName(sample.doc.repo))}</b>` +
    `<span class="badge ${producer}">${producer}</span></span>` +
    `<span class="card-n num">${escapeHtml(numbersLine(sample.doc))}</span>` +
    `</a>${remove}</div>`
  );
}

/** Fills the corpus fragment's card markers; `ownSlug` names the card marked `on`, if any. */
export function corpusHtml(fragment: string, samples: Sample[], ownSlug: string | null): string {
  let html = fragment;
  for (const group of GROUPS) {
    const cards = samples
      .filter((s) => s.producer === group)
      .map((s) => cardHtml(s, s.slug === ownSlug))
      .join('');
    html = html.replace(`<!-- cards:${group} -->`, cards);
  }
  return html;
}
