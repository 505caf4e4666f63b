// What may be added: a repository on a code host the operator allowed, named by its owner and
// its name and nothing else. Checked before anything runs, so nothing a visitor types can
// point the engine at a local path, another scheme, a port, an address or a credential.

export interface RepoAddress {
  /** The clone address handed to the engine: "{origin}/{owner}/{name}". */
  url: string;
  origin: string;
  owner: string;
  name: string;
}

export type Checked = { ok: true; address: RepoAddress } | { ok: false; error: string };

const MAX_LENGTH = 200;
const SEGMENT = /^[A-Za-z0-9_][A-Za-z0-9_.-]*$/;
const SHORT = /^([^/]+)\/([^/]+)$/;
const FULL = /^([A-Za-z][A-Za-z0-9+.-]*):\/\/([^/]*)\/([^/]+)\/([^/]+?)(?:\.git)?\/?$/;
const HOSTNAME =
  /^(?=.{1,253}$)([a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?\.)+[a-z][a-z0-9-]{0,61}[a-z0-9]$/;
const LOOPBACK = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|\[::1\]|localhost)(:\d{1,5})?$/;

const refuse = (error: string): Checked => ({ ok: false, error });

/**
 * An allowed code host as the operator writes it: "https://{hostname}", or a loopback origin
 * ("http://127.0.0.1:8418"), which exists only for trying the server out and for its tests.
 * Returns the origin in lower case, or null when it is neither.
 */
export function allowedOrigin(text: string): string | null {
  const m = /^(https?):\/\/([^/]+)\/?$/.exec(text.trim().toLowerCase());
  if (!m) return null;
  const [, scheme, authority] = m;
  if (LOOPBACK.test(authority)) return `${scheme}://${authority}`;
  if (scheme !== 'https' || !HOSTNAME.test(authority) || /^[\d.]+$/.test(authority)) return null;
  return `https://${authority}`;
}

function segmentsOk(owner: string, name: string): boolean {
  return SEGMENT.test(owner) && SEGMENT.test(name) && !name.endsWith('.git');
}

/**
 * Checks what a visitor typed: "{allowed origin}/{owner}/{name}" with an optional ".git" and
 * trailing slash, or "owner/name" on the first allowed host.
 */
export function checkAddress(input: unknown, allowed: readonly string[]): Checked {
  if (typeof input !== 'string') return refuse('Send the address as text.');
  const text = input.trim();
  if (!text) return refuse('Type a repository address.');
  if (text.length > MAX_LENGTH) return refuse('That address is too long.');
  // Printable ASCII only: look-alike letters and invisible characters never reach a host.
  if (!/^[\x21-\x7e]+$/.test(text)) return refuse('Use a plain address, in ASCII letters.');
  if (allowed.length === 0) return refuse('Adding is off on this site.');

  const short = SHORT.exec(text);
  if (short && !text.includes(':')) {
    const [, owner, name] = short;
    if (!segmentsOk(owner, name)) return refuse('Give the repository as owner/name.');
    return ok(allowed[0], owner, name);
  }

  const full = FULL.exec(text);
  if (!full) return refuse(`Give an address like ${allowed[0]}/owner/name.`);
  const [, scheme, authority, owner, name] = full;
  if (authority.includes('@')) return refuse('Leave user names and passwords out of the address.');
  const origin = `${scheme.toLowerCase()}://${authority.toLowerCase()}`;
  if (!allowed.includes(origin)) {
    if (scheme !== 'https') return refuse('Use an https:// address.');
    if (authority.includes(':') && !authority.startsWith('[')) {
      return refuse('Leave the port out of the address.');
    }
    return refuse(`Repositories can be added from ${allowed.join(', ')} only.`);
  }
  if (!segmentsOk(owner, name)) return refuse('Give the repository as owner/name.');
  return ok(origin, owner, name);
}

function ok(origin: string, owner: string, name: string): Checked {
  return { ok: true, address: { url: `${origin}/${owner}/${name}`, origin, owner, name } };
}

/** The page slug for an added repository: its name, or owner-name when the name is taken. */
export function slugFor(address: RepoAddress, taken: (slug: string) => boolean): string | null {
  const clean = (s: string) =>
    s
      .toLowerCase()
      .replace(/[^a-z0-9._-]+/g, '-')
      .replace(/^[^a-z0-9]+/, '');
  for (const slug of [clean(address.name), clean(`${address.owner}-${address.name}`)]) {
    // "/r/index.html" is the page path of "/r/" itself.
    if (slug && slug !== 'index.html' && !taken(slug)) return slug;
  }
  return null;
}
