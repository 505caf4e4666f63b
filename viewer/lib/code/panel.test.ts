// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createCodePanel } from './panel.ts';
import type { CodeReader } from './readers.ts';
import { hostCodeReader, staticCodeReader } from './readers.ts';

const history = JSON.stringify({
  path: 'src/<main>.rs',
  snaps: [
    { k: 1, lines: ['a', 'b'], origin: [[1, 2]], added: [1, 2], removed: [], fns: [] },
    {
      k: 3,
      edit: [[2, 2, ['c']]],
      origin: [
        [1, 2],
        [3, 1],
      ],
      added: [3],
      removed: [],
      fns: [],
    },
  ],
});
const commits = [0, 1, 2, 3].map((i) => ({ h: `h${i}` }));

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function mount() {
  document.body.innerHTML = '<aside id="code-panel" hidden></aside>';
  const element = document.getElementById('code-panel')!;
  const part = (c: string) => element.querySelector(`.${c}`)!;
  return {
    element,
    path: () => part('cp-path'),
    when: () => part('cp-when'),
    body: () => part('cp-body'),
  };
}

describe('code panel', () => {
  let dom: ReturnType<typeof mount>;
  beforeEach(() => {
    dom = mount();
  });

  it('is a keyboard stop whose left and right keys scroll the code, not the history', () => {
    createCodePanel(dom.element, async () => history, commits);
    const body = dom.body() as HTMLElement;
    expect(body.tabIndex).toBe(0);
    const page = vi.fn();
    window.addEventListener('keydown', page);
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowDown'])
      body.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true }));
    window.removeEventListener('keydown', page);
    expect(page.mock.calls.map(([e]) => (e as KeyboardEvent).key)).toEqual(['ArrowDown']);
  });

  it('wraps long lines or scrolls them, as the reader last chose', () => {
    const save = vi.fn();
    createCodePanel(dom.element, async () => history, commits, { initial: true, save });
    const button = dom.element.querySelector<HTMLElement>('.cp-wrap')!;
    expect(dom.body().classList.contains('wrap')).toBe(true);
    expect(button.getAttribute('aria-pressed')).toBe('true');
    button.click();
    expect(dom.body().classList.contains('wrap')).toBe(false);
    expect(button.getAttribute('aria-pressed')).toBe('false');
    expect(save).toHaveBeenLastCalledWith(false);
  });

  it('follows the position through the unit history', async () => {
    const panel = createCodePanel(dom.element, async () => history, commits);
    expect(dom.element.hidden).toBe(true);
    panel.show(0, 0);
    await flush();
    expect(dom.element.hidden).toBe(false);
    expect(dom.path().textContent).toBe('src/<main>.rs');
    expect(dom.when().textContent).toBe('not written yet');
    panel.at(4);
    await flush();
    expect(dom.when().textContent).toBe('at commit 4 · last changed at commit 4 (h3)');
    expect([...dom.body().querySelectorAll('.cl')].map((r) => r.className)).toEqual([
      'cl',
      'cl',
      'cl add',
    ]);
    panel.hide();
    expect(dom.element.hidden).toBe(true);
  });

  it.each<[string, CodeReader]>([
    ['a failing reader', async () => Promise.reject(new Error('offline'))],
    ['nothing read', async () => null],
    ['a text that is not JSON', async () => '<html>404</html>'],
  ])('shows no code for %s and never asks again', async (_, read) => {
    const reader = vi.fn(read);
    const panel = createCodePanel(dom.element, reader, commits);
    panel.show(7, 2);
    await flush();
    expect(dom.body().textContent).toBe('This file has no code to show.');
    panel.hide();
    panel.show(7, 3);
    await flush();
    expect(reader).toHaveBeenCalledOnce();
  });

  it('drops a render whose unit is no longer shown after the wait', async () => {
    let release: (text: string) => void = () => {};
    const slow = new Promise<string>((resolve) => (release = resolve));
    const reader = vi.fn(async (unit: number) => (unit === 1 ? slow : history));
    const panel = createCodePanel(dom.element, reader, commits);
    panel.show(1, 4);
    panel.show(2, 4);
    await flush();
    release(JSON.stringify({ path: 'late.rs', snaps: [] }));
    await flush();
    expect(dom.path().textContent).toBe('src/<main>.rs');
  });
});

describe('readers', () => {
  it('reads the sample files and treats a failed response as no history', async () => {
    const fetcher = vi.fn(async (url: string) =>
      url === '/code/ripgrep/3.json' ? new Response('{"ok":1}') : new Response('', { status: 404 }),
    );
    const read = staticCodeReader('ripgrep', fetcher as unknown as typeof fetch);
    expect(await read(3)).toBe('{"ok":1}');
    expect(await read(4)).toBeNull();
  });

  it('asks the host for the unit and ignores anything but text', async () => {
    const invoke = vi.fn(async () => null);
    expect(await hostCodeReader(invoke)(5)).toBeNull();
    expect(invoke).toHaveBeenCalledWith('code_file', { unit: 5 });
  });
});
