// Reading what a request brings: its JSON body, bounded, and who sent it.
import type { IncomingMessage } from 'node:http';

const BODY_LIMIT = 4096;

/** A request the server turns down, with the status and the sentence it answers. */
export class Refused extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export async function readJsonBody(request: IncomingMessage): Promise<Record<string, unknown>> {
  const type = String(request.headers['content-type'] ?? '');
  // Only a script of this origin can send JSON; a form posted from elsewhere cannot.
  if (!/^application\/json\s*(;|$)/i.test(type)) throw new Refused(415, 'Send JSON.');
  let size = 0;
  const chunks: Buffer[] = [];
  for await (const chunk of request as AsyncIterable<Buffer>) {
    size += chunk.length;
    if (size > BODY_LIMIT) throw new Refused(413, 'That request is too large.');
    chunks.push(chunk);
  }
  try {
    const value: unknown = JSON.parse(Buffer.concat(chunks).toString('utf8'));
    if (value && typeof value === 'object' && !Array.isArray(value)) {
      return value as Record<string, unknown>;
    }
  } catch {
    // answered below
  }
  throw new Refused(400, 'Send a JSON object.');
}

/** Who is asking: the connection's address, or the proxy's word for it when so configured. */
export function clientOf(request: IncomingMessage, header: string | null): string {
  const named = header ? request.headers[header] : undefined;
  const last = String(Array.isArray(named) ? named.at(-1) : (named ?? ''))
    .split(',')
    .at(-1)!
    .trim();
  return last || request.socket.remoteAddress || 'unknown';
}
