// Every browser-storage key the page shell reads or writes. Storage may be refused (private
// modes, a file page in some engines); a refusal only means the choice is not remembered.

export const KEYS = {
  theme: 'tsy-theme',
  tab: (side: Side) => `tsy-tab-${side}`,
  panel: (side: Side) => `tsy-panel-${side}`,
  hidden: (slug: string) => `tsy-hidden-${slug}`,
  introSeen: 'tsy-intro-seen',
  /** "1" while the code panel wraps long lines instead of scrolling them. */
  codeWrap: 'tsy-code-wrap',
  localOffer: 'tsy-local-offer',
  /** Per tab: the app has tried to reopen its last measurement here. */
  reopened: 'tsy-reopened',
  /** Per tab, once: the next page opens its measurement at the end (one brought up to date). */
  openAtEnd: 'tsy-open-at-end',
} as const;

export type Side = 'left' | 'right';

export function readKey(key: string, store: 'local' | 'session' = 'local'): string | null {
  try {
    return (store === 'local' ? localStorage : sessionStorage).getItem(key);
  } catch {
    return null;
  }
}

export function writeKey(key: string, value: string, store: 'local' | 'session' = 'local'): void {
  try {
    (store === 'local' ? localStorage : sessionStorage).setItem(key, value);
  } catch {
    // not remembered; the page works on
  }
}

export function removeKey(key: string, store: 'local' | 'session' = 'local'): void {
  try {
    (store === 'local' ? localStorage : sessionStorage).removeItem(key);
  } catch {
    // nothing was kept either
  }
}

/** The stored hidden areas: a JSON array of names, anything else reads as none hidden. */
export function readHidden(slug: string): string[] {
  try {
    const value: unknown = JSON.parse(readKey(KEYS.hidden(slug)) ?? '[]');
    return Array.isArray(value) ? value.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}
