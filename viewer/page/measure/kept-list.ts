// The kept measurements the host lists, as cards of the Corpus tab. The list comes from files
// anything may have written, so every field is checked before it is shown.
import { isCount } from '../../../document/repair.ts';
import { h } from '../dom.ts';
import { counted, longDate, shortName } from '../../lib/format.ts';

export interface KeptEntry {
  key: string;
  repo: string;
  /** The number of commits, when the metadata gives a sound one. */
  commits: number | null;
  /** Milliseconds since 1970, when the metadata gives a sound one. */
  at: number | null;
  open: boolean;
  /** The folder or clone address it was measured from, when the host kept it. */
  source: string | null;
}

/** The last moment a date can be written with four digits of year. */
const LAST_DATE_MS = Date.UTC(9999, 11, 31, 23, 59, 59, 999);

/** A measurement's time: whole milliseconds after 1970 (a clock before it wrote 0). */
function isMeasuredAt(x: unknown): x is number {
  return typeof x === 'number' && Number.isInteger(x) && x > 0 && x <= LAST_DATE_MS;
}

export function readKeptEntries(value: unknown): KeptEntry[] {
  if (!Array.isArray(value)) return [];
  const entries: KeptEntry[] = [];
  for (const item of value) {
    if (!item || typeof item !== 'object') continue;
    const v = item as Record<string, unknown>;
    if (typeof v.key !== 'string' || !v.key) continue;
    entries.push({
      key: v.key,
      repo: typeof v.repo === 'string' ? v.repo : v.key,
      commits: isCount(v.commits) ? v.commits : null,
      at: isMeasuredAt(v.at) ? v.at : null,
      open: v.open === true,
      source: typeof v.source === 'string' && v.source.trim() ? v.source : null,
    });
  }
  return entries;
}

/** "{commits} commits · measured {date}", the date the UTC calendar day of `at`; "—" for
 * what the metadata does not soundly say. */
export function keptLine(entry: KeptEntry): string {
  const commits = entry.commits === null ? '— commits' : counted(entry.commits, 'commit');
  const when = entry.at === null ? '—' : longDate(new Date(entry.at).toISOString());
  return `${commits} · measured ${when}`;
}

export interface KeptCard {
  element: HTMLElement;
  link: HTMLAnchorElement;
  remove: HTMLButtonElement;
  /** "Measure again", on an entry whose source is known. */
  again: HTMLButtonElement | null;
}

export function keptCard(entry: KeptEntry, onOpenPage: boolean): KeptCard {
  // Two repositories of one name are told apart by where they came from, under the name.
  const link = h(
    'a',
    { href: '#', title: entry.repo },
    h(
      'span',
      { class: 'card-t' },
      h('b', null, shortName(entry.repo)),
      h('span', { class: 'badge local' }, 'measured'),
    ),
    entry.source ? h('span', { class: 'card-s' }, entry.source) : null,
    h('span', { class: 'card-n num' }, keptLine(entry)),
  ) as HTMLAnchorElement;
  const remove = h('button', { type: 'button', class: 'kept-drop' }, 'Remove') as HTMLButtonElement;
  const again = entry.source
    ? (h(
        'button',
        { type: 'button', class: 'kept-again', title: `Measure ${entry.source} again` },
        'Measure again',
      ) as HTMLButtonElement)
    : null;
  const element = h(
    'div',
    { class: entry.open && onOpenPage ? 'card on' : 'card' },
    link,
    again,
    remove,
  );
  return { element, link, remove, again };
}
