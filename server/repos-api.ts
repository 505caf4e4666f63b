// The endpoints that change the site: adding a repository (streamed as JSON lines), removing
// one with the operator's token, and setting that token as the operator's cookie.
import type { IncomingMessage, ServerResponse } from 'node:http';
import { checkAddress, slugFor, type RepoAddress } from './address.ts';
import { adminCookie, presentedToken, tokenMatches } from './admin.ts';
import type { ServerConfig } from './config.ts';
import type { PublishedSite } from './published.ts';
import type { MeasureQueue } from './queue.ts';
import { clientOf, readJsonBody, Refused } from './requests.ts';
import { sendJson } from './responses.ts';

export class ReposApi {
  // Slugs and addresses of jobs under way, so two jobs cannot claim the same page.
  private readonly claimedSlugs = new Set<string>();
  private readonly claimedUrls = new Set<string>();

  constructor(
    private readonly config: ServerConfig,
    private readonly site: PublishedSite,
    private readonly queue: MeasureQueue,
    private readonly log: (line: string) => void,
  ) {}

  get canAdd(): boolean {
    return this.config.allowedHosts.length > 0;
  }

  /** Checks everything that can be checked before a job is queued; returns the page slug. */
  private admit(address: RepoAddress): string {
    const url = address.url.toLowerCase();
    const { corpus, library } = this.site;
    // A shipped sample is here under its name on whichever code host it is asked for.
    const name = `${address.owner}/${address.name}`.toLowerCase();
    const known =
      library.byUrl(url) ??
      corpus.find((s) => s.url.toLowerCase() === url || s.repo.toLowerCase() === name);
    if (known) throw new Refused(409, `${known.repo} is already here.`);
    if (this.claimedUrls.has(url)) {
      throw new Refused(409, `${address.owner}/${address.name} is being added right now.`);
    }
    const taken = (s: string) =>
      this.site.corpusSlugs.has(s) || !!library.get(s) || this.claimedSlugs.has(s);
    const slug = slugFor(address, taken);
    if (!slug) throw new Refused(409, `There is already a page named after ${address.name}.`);
    if (library.list().length + this.claimedSlugs.size >= this.config.maxAdded) {
      throw new Refused(507, 'This site holds all the added repositories it can for now.');
    }
    return slug;
  }

  async add(request: IncomingMessage, response: ServerResponse): Promise<void> {
    if (!this.canAdd) throw new Refused(403, 'Adding is off on this site.');
    const body = await readJsonBody(request);
    const checked = checkAddress(body.url, this.config.allowedHosts);
    if (!checked.ok) throw new Refused(400, checked.error);
    const { address } = checked;
    const slug = this.admit(address);
    const client = clientOf(request, this.config.clientHeader);
    // Claimed before the queue answers, which may take a moment when it lives elsewhere.
    const url = address.url.toLowerCase();
    this.claimedSlugs.add(slug);
    this.claimedUrls.add(url);
    const unclaim = () => {
      this.claimedSlugs.delete(slug);
      this.claimedUrls.delete(url);
    };
    let submitted;
    try {
      submitted = await this.queue.submit({ client, address, slug });
    } catch (error) {
      unclaim();
      throw error;
    }
    if ('refused' in submitted) {
      unclaim();
      throw new Refused(submitted.status ?? 429, submitted.refused);
    }
    response.writeHead(200, {
      'Content-Type': 'application/x-ndjson; charset=utf-8',
      'Cache-Control': 'no-store',
      'X-Content-Type-Options': 'nosniff',
    });
    const gone = () => submitted.cancel();
    response.once('close', gone);
    try {
      for await (const event of submitted.events) {
        if (!response.writableEnded && !response.destroyed) {
          response.write(`${JSON.stringify(event)}\n`);
        }
      }
    } finally {
      response.off('close', gone);
      unclaim();
      response.end();
    }
  }

  async remove(request: IncomingMessage, response: ServerResponse, slug: string): Promise<void> {
    if (!tokenMatches(presentedToken(request), this.config.token)) {
      throw new Refused(403, 'Only the operator of this site can remove repositories.');
    }
    if (this.site.corpusSlugs.has(slug)) {
      throw new Refused(403, `${slug} came with the site and stays.`);
    }
    if (!(await this.site.library.remove(slug))) {
      throw new Refused(404, `There is no added repository ${slug}.`);
    }
    await this.site.republish();
    this.log(`removed /r/${slug}/`);
    sendJson(response, 200, { removed: slug });
  }

  async signIn(request: IncomingMessage, response: ServerResponse): Promise<void> {
    const body = await readJsonBody(request);
    const given = typeof body.token === 'string' ? body.token : null;
    if (!tokenMatches(given, this.config.token)) throw new Refused(403, 'That is not the token.');
    const secure = this.config.origin.startsWith('https://');
    response.setHeader('Set-Cookie', adminCookie(given!, secure));
    sendJson(response, 200, { admin: true });
  }
}
