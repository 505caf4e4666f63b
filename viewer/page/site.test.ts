// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { wireLocalOffer, wireMine, wireServerPieces, type SiteContext } from './site.ts';

const TEMPLATE = `
  <section id="mine">
    <p class="on-site">site</p><p class="on-disk" hidden>disk</p>
    <code id="mine-cmd" data-site="https://tessaly.dev">curl -sO https://tessaly.dev/tessaly.py</code>
    <button id="mine-copy">Copy</button>
  </section>
  <form id="add" hidden><input name="url" value="sharkdp/fd" /><button type="submit">Add</button>
    <ol id="add-log"></ol></form>
  <div class="card"><button class="drop" data-slug="fd" hidden>Remove</button></div>`;

function json(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), { status });
}

function lines(...items: unknown[]): Response {
  const text = items.map((i) => JSON.stringify(i)).join('\n') + '\n';
  return new Response(text, { status: 200 });
}

function context(routes: (url: string, init?: RequestInit) => Response | Promise<Response>) {
  const go = vi.fn();
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) =>
    routes(String(url), init),
  );
  const ctx: SiteContext = { fromFile: false, origin: 'http://here', go, fetch: fetch as never };
  return { ctx, go, fetch };
}

/** Lets the fetch replies settle while the timers are fake. */
async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await vi.advanceTimersByTimeAsync(0);
}
const log = () => [...document.querySelectorAll('#add-log li')].map((li) => li.textContent);

beforeEach(() => {
  document.body.innerHTML = TEMPLATE;
});
afterEach(() => vi.useRealTimers());

describe('measure-your-own command', () => {
  test('names the page origin; copying falls back to selecting, then reads Copy again', async () => {
    vi.useFakeTimers();
    Object.defineProperty(navigator, 'clipboard', {
      configurable: true,
      value: { writeText: () => Promise.reject(new Error('denied')) },
    });
    wireMine(context(() => json({})).ctx);
    expect(document.getElementById('mine-cmd')!.textContent).toBe(
      'curl -sO http://here/tessaly.py',
    );
    const copy = document.getElementById('mine-copy')!;
    copy.click();
    await vi.advanceTimersByTimeAsync(0);
    expect(copy.textContent).toBe('Selected');
    await vi.advanceTimersByTimeAsync(2500);
    expect(copy.textContent).toBe('Copy');
  });

  test('opened from a file: the site texts give way to the disk ones, the command stays', () => {
    wireMine({ ...context(() => json({})).ctx, fromFile: true });
    expect(document.querySelector<HTMLElement>('.on-site')!.hidden).toBe(true);
    expect(document.querySelector<HTMLElement>('.on-disk')!.hidden).toBe(false);
    expect(document.getElementById('mine-cmd')!.textContent).toContain('https://tessaly.dev');
  });
});

describe('adding and removing samples', () => {
  test.each([
    ['a server that cannot add', () => json({ canAdd: false })],
    ['no server at all', () => Promise.reject(new TypeError('offline'))],
    ['a status that is not JSON', () => new Response('<html>', { status: 200 })],
  ])('the form and Remove stay hidden with %s', async (_, status) => {
    const { ctx } = context(status as () => Response);
    await wireServerPieces(ctx);
    expect(document.getElementById('add')!.hidden).toBe(true);
    expect(document.querySelector<HTMLElement>('.drop')!.hidden).toBe(true);
  });

  test('a submitted address streams its progress and opens the new sample', async () => {
    const { ctx, go, fetch } = context((url) =>
      url === '/api/status'
        ? json({ canAdd: true })
        : lines(
            { stage: 'cloning' },
            { stage: 'measuring' },
            { done: true, slug: 'fd', title: 'sharkdp/fd' },
          ),
    );
    await wireServerPieces(ctx);
    const form = document.getElementById('add') as HTMLFormElement;
    expect(form.hidden).toBe(false);
    form.dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(go).toHaveBeenCalledWith('/r/fd/'));
    expect(log()).toEqual(['cloning', 'measuring', 'sharkdp/fd is in. Opening it…']);
    const [, init] = fetch.mock.calls[1];
    expect(init).toMatchObject({ method: 'POST', body: '{"url":"sharkdp/fd"}' });
  });

  test.each([
    [json({ error: 'Not a public repository.' }, 400), 'Not a public repository.'],
    [new Response('', { status: 503 }), 'The server said 503.'],
  ])('a refused request says why and frees the form', async (reply, message) => {
    const { ctx } = context((url) => (url === '/api/status' ? json({ canAdd: true }) : reply));
    await wireServerPieces(ctx);
    document.getElementById('add')!.dispatchEvent(new Event('submit', { cancelable: true }));
    await vi.waitFor(() => expect(log()).toEqual([message]));
    expect(document.querySelector<HTMLInputElement>('#add input')!.disabled).toBe(false);
  });

  test('Remove arms for 4 s; a second click deletes and goes home, a failure says so', async () => {
    let reply = json({ error: 'Busy.' }, 409);
    const { ctx, go, fetch } = context((url) =>
      url === '/api/status' ? json({ canAdd: true }) : reply,
    );
    await wireServerPieces(ctx);
    const drop = document.querySelector<HTMLButtonElement>('.drop')!;
    expect(drop.hidden).toBe(false);
    vi.useFakeTimers();
    drop.click();
    expect([drop.textContent, drop.classList.contains('armed')]).toEqual(['Remove?', true]);
    await vi.advanceTimersByTimeAsync(4000);
    expect([drop.textContent, drop.classList.contains('armed')]).toEqual(['Remove', false]);
    drop.click();
    drop.click();
    await settle();
    expect(fetch.mock.calls.at(-1)).toEqual(['/api/repos/fd', { method: 'DELETE' }]);
    expect(drop.textContent).toBe('Busy.');
    reply = new Response(null, { status: 204 });
    drop.click();
    drop.click();
    await settle();
    expect(go).toHaveBeenCalledWith('/');
  });
});

describe("the desktop app's offer", () => {
  const OFFER = `
    <button id="get-app">Get the app</button>
    <dialog id="local-offer" data-version="0.4.0"><article>
      <a href="/downloads/t.tar.gz" data-download>archive</a>
      <button id="local-offer-close">Not now</button></article></dialog>`;
  const parts = () => ({
    dialog: document.getElementById('local-offer') as HTMLDialogElement,
    button: document.getElementById('get-app')!,
  });

  beforeEach(() => {
    document.body.innerHTML = OFFER;
    localStorage.clear();
    sessionStorage.clear();
  });

  test.each([
    ['nothing stored', true, null, null, true],
    ["not the visitor's own file", false, null, null, false],
    ['closed in this tab', true, 'closed', null, false],
    ['this version downloaded', true, null, 'downloaded 0.4.0', false],
    ['an older version downloaded', true, null, 'downloaded 0.3.10', true],
  ])('opens by itself: %s', (_, ownFile, perTab, persistent, opens) => {
    if (perTab) sessionStorage.setItem('tsy-local-offer', perTab);
    if (persistent) localStorage.setItem('tsy-local-offer', persistent);
    const { dialog, button } = parts();
    wireLocalOffer(dialog, button, ownFile);
    expect(dialog.open).toBe(opens);
  });

  test('waits behind another open dialog, and opens from its button', () => {
    document.body.insertAdjacentHTML('beforeend', '<dialog id="intro" open></dialog>');
    const { dialog, button } = parts();
    wireLocalOffer(dialog, button, true);
    expect(dialog.open).toBe(false);
    button.click();
    expect(dialog.open).toBe(true);
  });

  test('closing is kept for the tab, a download for good', () => {
    const { dialog, button } = parts();
    wireLocalOffer(dialog, button, true);
    document.getElementById('local-offer-close')!.click();
    expect(dialog.open).toBe(false);
    expect(sessionStorage.getItem('tsy-local-offer')).toBe('closed');
    button.click();
    dialog.querySelector<HTMLElement>('a[data-download]')!.click();
    expect(dialog.open).toBe(false);
    expect(localStorage.getItem('tsy-local-offer')).toBe('downloaded 0.4.0');
  });

  test('does nothing on a page without it', () => {
    expect(() => wireLocalOffer(null, null, true)).not.toThrow();
  });
});
