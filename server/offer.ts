// The desktop app's offer on the site's pages: a "Get the app" button and the dialog
// `local-offer` listing the packages of the release placed in /downloads/. Without a readable
// release the pages carry neither.
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { escapeHtml } from '../site/html.ts';
import type { Fragments } from '../site/pages.ts';

export interface Release {
  version: string;
  packages: { name: string; label: string; signed: boolean }[];
}

const VERSION = /^\d{1,4}\.\d{1,4}\.\d{1,4}(?:[-+][0-9A-Za-z.-]{1,40})?$/;
const KINDS: [RegExp, string][] = [
  [/-linux-x86_64\.tar\.gz$/, 'Portable archive for Linux (x86-64)'],
  [/_amd64\.deb$/, 'Debian package (amd64)'],
  [/\.msi$|-setup\.exe$/, 'Installer for Windows'],
];

/** The release in `dir`: latest.json's version and the packages of that version beside it. */
export async function readRelease(dir: string): Promise<Release | null> {
  let manifest: unknown;
  let names: string[];
  try {
    manifest = JSON.parse(await readFile(join(dir, 'latest.json'), 'utf8'));
    names = (await readdir(dir)).sort();
  } catch {
    return null;
  }
  const version = (manifest as { version?: unknown } | null)?.version;
  if (typeof version !== 'string' || !VERSION.test(version)) return null;
  const packages = names.flatMap((name) => {
    if (!name.includes(version) || !/^[A-Za-z0-9._-]+$/.test(name)) return [];
    const kind = KINDS.find(([pattern]) => pattern.test(name));
    return kind ? [{ name, label: kind[1], signed: names.includes(`${name}.minisig`) }] : [];
  });
  return packages.length ? { version, packages } : null;
}

export function offerFragments(release: Release | null): Partial<Fragments> {
  if (!release) return {};
  const version = escapeHtml(release.version);
  const items = release.packages
    .map(({ name, label, signed }) => {
      const file = escapeHtml(name);
      const signature = signed
        ? `, signed: <a href="/downloads/${file}.minisig">${file}.minisig</a>`
        : '';
      return (
        `<li><a href="/downloads/${file}" download data-download>${escapeHtml(label)}</a>` +
        ` <span class="small">${file}${signature}</span></li>`
      );
    })
    .join('');
  return {
    'get-app':
      '<button id="get-app" type="button" title="Tessaly for the desktop">Get the app</button>',
    'local-offer':
      `<dialog id="local-offer" aria-labelledby="local-offer-title" data-version="${version}">` +
      '<article><h2 id="local-offer-title">Tessaly for the desktop</h2>' +
      '<p>The app measures repositories on your own machine, keeps every measurement and ' +
      `opens them without the network. Version ${version}.</p>` +
      `<ul class="offer-list">${items}</ul>` +
      '<button id="local-offer-close" type="button">Not now</button></article></dialog>',
  };
}
