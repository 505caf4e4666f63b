// Pieces that act only on the public site: the measure-your-own command, adding and removing
// samples through the site's server, and the desktop app's offer. Inside the desktop host none
// of this runs.

import { KEYS, readKey, writeKey } from './storage.ts';

import { wireTwoClick } from './two-click.ts';

const COPY_RESET = 2500;

export interface SiteContext {
  /** Opened from a file: no server to ask, no own origin to name. */
  fromFile: boolean;
  origin: string;
  go: (path: string) => void;
  fetch: typeof fetch;
}

export function wireMine(ctx: SiteContext): void {
  const cmd = document.getElementById('mine-cmd');
  const copy = document.getElementById('mine-copy');
  if (ctx.fromFile) {
    for (const el of document.querySelectorAll<HTMLElement>('.on-site')) el.hidden = true;
    for (const el of document.querySelectorAll<HTMLElement>('.on-disk')) el.hidden = false;
  } else if (cmd?.dataset.site && cmd.textContent) {
    cmd.textContent = cmd.textContent.split(cmd.dataset.site).join(ctx.origin);
  }
  if (!cmd || !copy) return;
  let reset: ReturnType<typeof setTimeout> | undefined;
  copy.addEventListener('click', async () => {
    const text = cmd.textContent ?? '';
    let label = 'Copied';
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      const range = document.createRange();
      range.selectNodeContents(cmd);
      const selection = window.getSelection();
      selection?.removeAllRanges();
      selection?.addRange(range);
      label = 'Selected';
    }
    copy.textContent = label;
    clearTimeout(reset);
    reset = setTimeout(() => (copy.textContent = 'Copy'), COPY_RESET);
  });
}

/** One line of the add stream, as the log shows it. */
export type AddLine =
  | { kind: 'stage'; text: string }
  | { kind: 'error'; text: string }
  | { kind: 'done'; text: string; slug: string };

export function readAddLine(line: string): AddLine | null {
  let value: unknown;
  try {
    value = JSON.parse(line);
  } catch {
    return null;
  }
  if (!value || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.error === 'string') return { kind: 'error', text: v.error };
  if (v.done && typeof v.slug === 'string') {
    const title = typeof v.title === 'string' ? v.title : v.slug;
    return { kind: 'done', text: `${title} is in. Opening it…`, slug: v.slug };
  }
  if (typeof v.stage === 'string') return { kind: 'stage', text: v.stage };
  return null;
}

async function replyError(res: Response, fallback: string): Promise<string> {
  try {
    const body = (await res.json()) as { error?: unknown };
    if (typeof body.error === 'string' && body.error) return body.error;
  } catch {
    // no JSON body
  }
  return fallback;
}

export async function wireServerPieces(ctx: SiteContext): Promise<void> {
  if (ctx.fromFile) return;
  let canAdd = false;
  try {
    const res = await ctx.fetch('/api/status');
    if (res.ok) canAdd = ((await res.json()) as { canAdd?: unknown }).canAdd === true;
  } catch {
    // no server behind this site
  }
  if (!canAdd) return;
  const form = document.getElementById('add') as HTMLFormElement | null;
  if (form) {
    form.hidden = false;
    wireAddForm(form, ctx);
  }
  for (const button of document.querySelectorAll<HTMLButtonElement>('button.drop[data-slug]')) {
    button.hidden = false;
    wireRemove(button, ctx);
  }
}

function wireAddForm(form: HTMLFormElement, ctx: SiteContext): void {
  const log = form.querySelector<HTMLElement>('#add-log');
  const input = form.querySelector<HTMLInputElement>('input[name="url"]');
  const submit = form.querySelector<HTMLButtonElement>('button[type="submit"]');
  const say = (text: string, cls?: string) => {
    const li = document.createElement('li');
    li.textContent = text;
    if (cls) li.className = cls;
    log?.append(li);
  };
  const lock = (on: boolean) => {
    if (input) input.disabled = on;
    if (submit) submit.disabled = on;
  };
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    log?.replaceChildren();
    lock(true);
    try {
      const res = await ctx.fetch('/api/repos', {
        method: 'POST',
        headers: { 'content-type': 'application/json' },
        body: JSON.stringify({ url: input?.value ?? '' }),
      });
      if (!res.ok || !res.body) {
        say(await replyError(res, `The server said ${res.status}.`), 'bad');
        lock(false);
        return;
      }
      const reader = res.body.pipeThrough(new TextDecoderStream()).getReader();
      let rest = '';
      for (;;) {
        const { value, done } = await reader.read();
        rest += value ?? '';
        const lines = done ? [rest] : rest.split('\n');
        rest = done ? '' : lines.pop()!;
        for (const raw of lines) {
          const line = readAddLine(raw.trim());
          if (!line) continue;
          if (line.kind === 'stage') say(line.text);
          else if (line.kind === 'error') {
            say(line.text, 'bad');
            lock(false);
          } else {
            say(line.text, 'good');
            ctx.go(`/r/${encodeURIComponent(line.slug)}/`);
            return;
          }
        }
        if (done) break;
      }
      lock(false);
    } catch (err) {
      say(err instanceof Error ? err.message : String(err), 'bad');
      lock(false);
    }
  });
}

function wireRemove(button: HTMLButtonElement, ctx: SiteContext): void {
  wireTwoClick(button, async () => {
    button.disabled = true;
    button.textContent = 'Removing…';
    try {
      const slug = button.dataset.slug!;
      const res = await ctx.fetch(`/api/repos/${encodeURIComponent(slug)}`, { method: 'DELETE' });
      if (res.ok) {
        ctx.go('/');
        return;
      }
      button.textContent = await replyError(res, 'It would not go');
    } catch {
      button.textContent = 'It would not go';
    }
    button.classList.remove('armed');
    button.disabled = false;
  });
}

/**
 * The desktop app's offer, on site pages that carry it: "Get the app" opens the dialog; on the
 * page of the visitor's own file it opens by itself, unless it was closed in this tab or this
 * version was already downloaded.
 */
export function wireLocalOffer(
  dialog: HTMLDialogElement | null,
  button: HTMLElement | null,
  ownFile: boolean,
): void {
  if (!dialog) return;
  const version = dialog.dataset.version ?? '';
  const downloaded = `downloaded ${version}`;
  const open = () => {
    if (!dialog.open) dialog.showModal();
  };
  dialog.addEventListener('close', () => writeKey(KEYS.localOffer, 'closed', 'session'));
  dialog.querySelector('#local-offer-close')?.addEventListener('click', () => dialog.close());
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  for (const link of dialog.querySelectorAll('a[data-download]')) {
    link.addEventListener('click', () => {
      writeKey(KEYS.localOffer, downloaded);
      dialog.close();
    });
  }
  button?.addEventListener('click', open);
  const declined =
    readKey(KEYS.localOffer, 'session') === 'closed' || readKey(KEYS.localOffer) === downloaded;
  // Never over another dialog (the intro on a first visit).
  if (ownFile && !declined && !document.querySelector('dialog[open]')) open();
}
