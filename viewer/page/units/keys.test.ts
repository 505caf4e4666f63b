// @vitest-environment happy-dom
import { describe, expect, test, vi } from 'vitest';
import { rowKeyTarget, wireUnitsKeys } from './keys.ts';

const rowsOf = (units: number[]) =>
  units
    .map((u) => `<div class="f" data-u="${u}" role="button" tabindex="-1">unit ${u}</div>`)
    .join('');

function setUp() {
  document.body.innerHTML = `<section id="files">${rowsOf([4, 2, 9])}</section>`;
  const list = document.getElementById('files')!;
  let pinned: number | null = null;
  const deps = {
    pin: vi.fn((u: number | null) => void (pinned = u)),
    isPinned: (u: number) => pinned === u,
    focus: vi.fn(),
  };
  const keys = wireUnitsKeys(list, deps);
  const row = (u: number) => list.querySelector<HTMLElement>(`[data-u="${u}"]`)!;
  const press = (key: string) => {
    const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
    document.activeElement!.dispatchEvent(event);
    return event;
  };
  return { list, deps, keys, row, press };
}

describe('the Units list from the keyboard', () => {
  test.each([
    ['ArrowDown', 0, 1],
    ['ArrowDown', 2, 2],
    ['ArrowUp', 0, 0],
    ['End', 0, 2],
    ['Home', 2, 0],
    ['Tab', 1, null],
  ])('%s from row %d of 3 goes to %s', (key, at, to) => {
    expect(rowKeyTarget(key, at, 3)).toBe(to);
  });

  test('one stop; arrows move between rows without reaching the page; Enter pins and lets go', () => {
    const { keys, row, press, deps } = setUp();
    keys.rebuild(() => {});
    expect([4, 2, 9].map((u) => row(u).tabIndex)).toEqual([0, -1, -1]);
    keys.focusRow();
    const page = vi.fn();
    window.addEventListener('keydown', page);
    press('ArrowDown');
    window.removeEventListener('keydown', page);
    expect(page).not.toHaveBeenCalled();
    expect(document.activeElement).toBe(row(2));
    expect([4, 2, 9].map((u) => row(u).tabIndex)).toEqual([-1, 0, -1]);
    expect(deps.focus).toHaveBeenLastCalledWith(2);
    press('Enter');
    expect(deps.pin).toHaveBeenLastCalledWith(2);
    press('Enter');
    expect(deps.pin).toHaveBeenLastCalledWith(null);
  });

  test('the focused row keeps the focus when the list is rebuilt, and the first row takes the stop when it is gone', () => {
    const { list, keys, row } = setUp();
    row(9).focus();
    keys.rebuild(() => (list.innerHTML = rowsOf([9, 4])));
    expect(document.activeElement).toBe(row(9));
    expect(row(9).tabIndex).toBe(0);
    keys.rebuild(() => (list.innerHTML = rowsOf([1, 4])));
    expect(row(1).tabIndex).toBe(0);
  });
});
