// Tab rows and the sliding side panels, with their remembered choices.
import { KEYS, readKey, writeKey, type Side } from './storage.ts';

export interface SideTabs {
  select(tab: string): void;
  active(): string;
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
      const body = document.getElementById(b.dataset.tab!);
      if (body) body.toggleAttribute('data-active', b === chosen);
    }
    if (label) label.textContent = chosen.textContent;
    if (side === 'right' && stats) stats.hidden = current !== 'files' && current !== 'log';
    writeKey(KEYS.tab(side), current);
  }

  for (const b of buttons) b.addEventListener('click', () => select(b.dataset.tab!));
  select(readKey(KEYS.tab(side)) ?? '');
  return { select, active: () => current };
}

/** Open when stored "open"; shut when stored otherwise; unstored, shut on narrow windows. */
export function initialPanelOpen(stored: string | null, windowWidth: number): boolean {
  if (stored === null) return windowWidth > 1100;
  return stored === 'open';
}

export function wirePanel(panel: HTMLElement, side: Side): void {
  const handle = panel.querySelector<HTMLElement>('.handle');
  function apply(open: boolean): void {
    panel.classList.toggle('shut', !open);
    handle?.setAttribute('aria-expanded', String(open));
    writeKey(KEYS.panel(side), open ? 'open' : 'shut');
  }
  apply(initialPanelOpen(readKey(KEYS.panel(side)), window.innerWidth));
  handle?.addEventListener('click', () => apply(panel.classList.contains('shut')));
}
