import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { offerFragments, readRelease } from './offer.ts';

function downloads(files: Record<string, string>): string {
  const dir = mkdtempSync(join(tmpdir(), 'tessaly-downloads-'));
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  return dir;
}

const manifest = (version: unknown) => JSON.stringify({ version, notes: '', platforms: {} });

describe('the release the pages offer', () => {
  it('lists the packages of the manifest version beside it', async () => {
    const dir = downloads({
      'latest.json': manifest('0.4.0'),
      'tessaly-0.4.0-linux-x86_64.tar.gz': 'a',
      'tessaly-0.4.0-linux-x86_64.tar.gz.minisig': 's',
      'tessaly_0.4.0_amd64.deb': 'd',
      'tessaly-0.3.10-linux-x86_64.tar.gz': 'old',
      'notes.txt': 'x',
    });
    expect(await readRelease(dir)).toEqual({
      version: '0.4.0',
      packages: [
        {
          name: 'tessaly-0.4.0-linux-x86_64.tar.gz',
          label: 'Portable archive for Linux (x86-64)',
          signed: true,
        },
        { name: 'tessaly_0.4.0_amd64.deb', label: 'Debian package (amd64)', signed: false },
      ],
    });
  });

  it.each([
    ['no manifest', { 'tessaly-0.4.0-linux-x86_64.tar.gz': 'a' }],
    [
      'a manifest that is not JSON',
      { 'latest.json': '{', 'tessaly-0.4.0-linux-x86_64.tar.gz': 'a' },
    ],
    ['a version that is markup', { 'latest.json': manifest('<b>1</b>') }],
    ['a version without packages', { 'latest.json': manifest('0.4.0') }],
    ['a manifest that is null', { 'latest.json': 'null' }],
  ])('offers nothing for %s', async (_, files) => {
    expect(await readRelease(downloads(files))).toBeNull();
    expect(offerFragments(null)).toEqual({});
  });

  it('names each package and its signature on this site', () => {
    const html = offerFragments({
      version: '0.4.0',
      packages: [
        { name: 'tessaly_0.4.0_amd64.deb', label: 'Debian package (amd64)', signed: true },
      ],
    })['local-offer']!;
    expect(html).toContain('data-version="0.4.0"');
    expect(html).toContain('<a href="/downloads/tessaly_0.4.0_amd64.deb" download data-download>');
    expect(html).toContain('href="/downloads/tessaly_0.4.0_amd64.deb.minisig"');
  });
});
