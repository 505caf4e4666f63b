// The kept measurements the host lists, as cards of the Corpus tab. The list comes from files
// anything may have written, so every field is checked before it is shown.
import { h } from '../dom.ts';
import { count, longDate, shortName } from '../format.ts';

export interface KeptEntry {
  key: string;
  repo: string;
  commits: number;
  /** Milliseconds since 1970, when known. */
  at: number | null;
  open: boolean;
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
      commits: typeof v.commits === 'number' && Number.isFinite(v.commits) ? v.commits : 0,
      at: typeof v.at === 'number' && Number.isFinite(new Date(v.at).getTime()) ? v.at : null,
      open: v.open === true,
    });
  }
  return entries;
}

/** "{commits} commits · measured {date}", the date the UTC calendar day of `at`. */
export function keptLine(entry: KeptEntry): string {
  const when = entry.at === null ? '' : ` · measured ${longDate(new Date(entry.at).toISOString())}`;
  return `${count(entry.commits)} commits${when}`;
}

export interface KeptCard {
  element: HTMLElement;
  link: HTMLAnchorElement;
  remove: HTMLButtonElement;
}

export function keptCard(entry: KeptEntry, onOpenPage: boolean): KeptCard {
  const link = h(
    'a',
    { href: '#', title: entry.repo },
    h(
      'span',
      { class: 'card-t' },
      h('b', null, shortName(entry.repo)),
      h('span', { class: 'badge local' }, 'measured'),
    ),
    h('span', { class: 'card-n num' }, keptLine(entry)),
  ) as HTMLAnchorElement;
  const remove = h('button', { type: 'button', class: 'kept-drop' }, 'Remove') as HTMLButtonElement;
  const element = h('div', { class: entry.open && onOpenPage ? 'card on' : 'card' }, link, remove);
  return { element, link, remove };
}
