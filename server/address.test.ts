import { describe, expect, it } from 'vitest';
import { allowedOrigin, checkAddress, slugFor } from './address.ts';

const HOSTS = ['https://github.com', 'https://codeberg.org'];

describe('repository addresses a visitor may add', () => {
  it.each([
    ['https://github.com/BurntSushi/ripgrep', 'https://github.com/BurntSushi/ripgrep'],
    ['https://github.com/BurntSushi/ripgrep.git', 'https://github.com/BurntSushi/ripgrep'],
    ['https://github.com/BurntSushi/ripgrep/', 'https://github.com/BurntSushi/ripgrep'],
    ['https://github.com/BurntSushi/ripgrep.git/', 'https://github.com/BurntSushi/ripgrep'],
    ['  https://GitHub.com/sharkdp/fd  ', 'https://github.com/sharkdp/fd'],
    ['https://codeberg.org/o_1/n.x-y', 'https://codeberg.org/o_1/n.x-y'],
    ['sharkdp/fd', 'https://github.com/sharkdp/fd'],
  ])('accepts %s', (input, url) => {
    const checked = checkAddress(input, HOSTS);
    expect(checked).toMatchObject({ ok: true, address: { url } });
  });

  it.each([
    ['http://github.com/o/n', 'Use an https:// address.'],
    ['https://user:pass@github.com/o/n', 'Leave user names and passwords out of the address.'],
    ['https://token@github.com/o/n', 'Leave user names and passwords out of the address.'],
    ['https://github.com:443/o/n', 'Leave the port out of the address.'],
    ['https://github.com:8080/o/n', 'Leave the port out of the address.'],
    ['file:///etc/passwd', 'Use an https:// address.'],
    ['file:///srv/repo', 'Use an https:// address.'],
    ['/srv/repos/o/n', 'Give an address like https://github.com/owner/name.'],
    ['../o/n', 'Give an address like https://github.com/owner/name.'],
    [
      'https://127.0.0.1/o/n',
      'Repositories can be added from https://github.com, https://codeberg.org only.',
    ],
    [
      'https://[::1]/o/n',
      'Repositories can be added from https://github.com, https://codeberg.org only.',
    ],
    [
      'https://gitlab.com/o/n',
      'Repositories can be added from https://github.com, https://codeberg.org only.',
    ],
    [
      'https://github.com.evil.example/o/n',
      'Repositories can be added from https://github.com, https://codeberg.org only.',
    ],
    ['https://github.com/owner/../x', 'Give an address like https://github.com/owner/name.'],
    ['https://github.com/owner/..', 'Give the repository as owner/name.'],
    ['https://github.com/-o/n', 'Give the repository as owner/name.'],
    ['https://github.com/o/n/tree/main', 'Give an address like https://github.com/owner/name.'],
    ['https://github.com/o/n?x=1', 'Give the repository as owner/name.'],
    ['https://github.com/o/n%2F..', 'Give the repository as owner/name.'],
    ['https://github.com/o/n.git.git', 'Give the repository as owner/name.'],
    ['https://github.com/o', 'Give an address like https://github.com/owner/name.'],
    ['git@github.com:o/n.git', 'Give an address like https://github.com/owner/name.'],
    ['ssh://github.com/o/n', 'Use an https:// address.'],
    ['https://gіthub.com/o/n', 'Use a plain address, in ASCII letters.'], // Cyrillic і
    ['https://github.com/о/n', 'Use a plain address, in ASCII letters.'], // Cyrillic о
    ['https://github.com／o／n', 'Use a plain address, in ASCII letters.'], // full-width solidus
    ['https://github.com/o/n\u200b', 'Use a plain address, in ASCII letters.'],
    ['https://github.com/o/n name', 'Use a plain address, in ASCII letters.'],
    [`https://github.com/o/${'n'.repeat(2048)}`, 'That address is too long.'],
    ['', 'Type a repository address.'],
    [42, 'Send the address as text.'],
  ])('refuses %s', (input, error) => {
    expect(checkAddress(input, HOSTS)).toEqual({ ok: false, error });
  });

  it('allows a loopback code host only when the operator listed it, port and all', () => {
    const loopback = ['http://127.0.0.1:8418'];
    expect(checkAddress('http://127.0.0.1:8418/o/n', loopback)).toMatchObject({ ok: true });
    expect(checkAddress('o/n', loopback)).toMatchObject({
      ok: true,
      address: { url: 'http://127.0.0.1:8418/o/n' },
    });
    expect(checkAddress('http://127.0.0.1:8419/o/n', loopback)).toMatchObject({ ok: false });
    expect(checkAddress('http://127.0.0.1:8418/o/n', HOSTS)).toMatchObject({ ok: false });
    expect(checkAddress('o/n', [])).toEqual({ ok: false, error: 'Adding is off on this site.' });
  });
});

describe('code hosts the operator may allow', () => {
  it.each([
    ['https://github.com', 'https://github.com'],
    ['HTTPS://Codeberg.org/', 'https://codeberg.org'],
    ['http://127.0.0.1:8418', 'http://127.0.0.1:8418'],
    ['http://[::1]:9000', 'http://[::1]:9000'],
    ['http://localhost:9000', 'http://localhost:9000'],
    ['http://github.com', null],
    ['https://10.0.0.5', null],
    ['https://github.com:8443', null],
    ['https://github.com/org', null],
    ['https://user@github.com', null],
    ['github.com', null],
  ])('%s gives %s', (text, origin) => {
    expect(allowedOrigin(text)).toBe(origin);
  });
});

describe('slugs of added repositories', () => {
  const address = { url: '', origin: '', owner: 'Sharkdp', name: 'FD.rs' };
  it('is the name, then owner-name when the name is taken, then nothing', () => {
    expect(slugFor(address, () => false)).toBe('fd.rs');
    expect(slugFor(address, (s) => s === 'fd.rs')).toBe('sharkdp-fd.rs');
    expect(slugFor(address, () => true)).toBeNull();
    expect(slugFor({ ...address, name: '_x' }, () => false)).toBe('x');
    // "/r/index.html" names the folder's own page, so that name cannot be a slug.
    expect(slugFor({ ...address, name: 'Index.html' }, () => false)).toBe('sharkdp-index.html');
  });
});
