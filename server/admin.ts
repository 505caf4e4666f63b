// The operator's token: sent as "Authorization: Bearer …" or held in a cookie the operator set
// with POST /api/admin. Compared in constant time and never written anywhere.
import { createHash, timingSafeEqual } from 'node:crypto';
import type { IncomingMessage } from 'node:http';

export const ADMIN_COOKIE = 'tessaly-admin';

const digest = (text: string) => createHash('sha256').update(text).digest();

export function tokenMatches(given: string | null, token: string | null): boolean {
  if (!token || !given) return false;
  return timingSafeEqual(digest(given), digest(token));
}

/** The token a request carries, in its Authorization header or its cookie. */
export function presentedToken(request: IncomingMessage): string | null {
  const auth = request.headers.authorization;
  if (auth?.startsWith('Bearer ')) return auth.slice('Bearer '.length).trim();
  for (const part of String(request.headers.cookie ?? '').split(';')) {
    const [name, ...value] = part.trim().split('=');
    if (name === ADMIN_COOKIE) return decoded(value.join('='));
  }
  return null;
}

/** A cookie value as it was encoded; one that cannot be decoded is no token. */
function decoded(value: string): string | null {
  try {
    return decodeURIComponent(value);
  } catch {
    return null;
  }
}

export function adminCookie(token: string, secure: boolean): string {
  return (
    `${ADMIN_COOKIE}=${encodeURIComponent(token)}; Path=/api; HttpOnly; SameSite=Strict` +
    (secure ? '; Secure' : '')
  );
}
