// Tab rows and the sliding side panels, with their remembered choices.
import { KEYS, readKey, writeKey, type Side } from './storage.ts';

export interface SideTabs {
  select(tab: string): void;
  active(): string;
}

/** The tab an arrow, Home or End key moves to from `at` in a row of `n`, or null for other keys. */
export function tabKeyTarget(key: string, at: number, n: number): number | null {
  if (key === 'ArrowRight') return (at + 1) % n;
  if (key === 'ArrowLeft') return (at - 1 + n) % n;
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  return null;
}

export function wireTabs(panel: HTMLElement, side: Side, stats: HTMLElement | null): SideTabs {
  const buttons = [...panel.querySelectorAll<HTMLElement>('[role="tab"][data-tab]')];
  const label = panel.querySelector<HTMLElement>('.handle-label');
  let current = '';

  function select(tab: string): void {
    const chosen = buttons.find((b) => b.dataset.tab === tab) ?? buttons[0];
    if (!chosen) return;
    current = chosen.dataset.tab!;
    for (const b of buttons) {
      b.setAttribute('aria-selected', String(b === chosen));
      // The row is one keyboard stop: the selected tab takes the focus, arrows move along.
      b.tabIndex = b === chosen ? 0 : -1;
      const body = document.getElementById(b.dataset.tab!);
      if (body) body.toggleAttribute('data-active', b === chosen);
    }
    if (label) label.textContent = chosen.textContent;
    if (side === 'right' && stats) stats.hidden = current !== 'files' && current !== 'log';
    writeKey(KEYS.tab(side), current);
  }

  for (const b of buttons) {
    b.addEventListener('click', () => select(b.dataset.tab!));
    b.addEventListener('keydown', (e) => {
      const to = tabKeyTarget(e.key, buttons.indexOf(b), buttons.length);
      if (to === null) return;
      // The page's own arrow keys step the Scene; on a tab row they only move along the row.
      e.preventDefault();
      e.stopPropagation();
      select(buttons[to].dataset.tab!);
      buttons[to].focus();
    });
  }
  select(readKey(KEYS.tab(side)) ?? '');
  return { select, active: () => current };
}

/** Open when stored "open"; shut when stored otherwise; unstored, shut on narrow windows. */
export function initialPanelOpen(stored: string | null, windowWidth: number): boolean {
  if (stored === null) return windowWidth > 1100;
  return stored === 'open';
}

/** Below this width two open panels cover each other's handles, so only one opens at a time. */
export const BOTH_PANELS_FIT = 840;

export function wirePanels(panels: Partial<Record<Side, HTMLElement | null>>): void {
  const sides = (['left', 'right'] as const).filter((side) => panels[side]);
  const narrow = () => window.innerWidth < BOTH_PANELS_FIT;
  const isOpen = (side: Side) => !panels[side]!.classList.contains('shut');

  function apply(side: Side, open: boolean): void {
    const panel = panels[side]!;
    const handle = panel.querySelector<HTMLElement>('.handle');
    panel.classList.toggle('shut', !open);
    handle?.setAttribute('aria-expanded', String(open));
    // A shut panel sits outside the window: its controls leave the keyboard's path with it.
    for (const child of panel.children) {
      if (child !== handle) (child as HTMLElement).inert = !open;
    }
    writeKey(KEYS.panel(side), open ? 'open' : 'shut');
  }

  /** In a narrow window the left panel gives way, or the one not just opened. */
  function makeRoom(opened: Side = 'right'): void {
    if (!narrow() || !sides.every(isOpen)) return;
    apply(opened === 'left' ? 'right' : 'left', false);
  }

  for (const side of sides) {
    apply(side, initialPanelOpen(readKey(KEYS.panel(side)), window.innerWidth));
    panels[side]!.querySelector('.handle')?.addEventListener('click', () => {
      const open = !isOpen(side);
      apply(side, open);
      if (open) makeRoom(side);
    });
  }
  makeRoom();
  window.addEventListener('resize', () => makeRoom());
}
