// The Colour tab's areas list, which doubles as the filter of drawn areas.
import { h } from '../dom.ts';
import { counted } from '../../lib/format.ts';
import { KEYS, readHidden, writeKey } from '../storage.ts';
import type { PageArea } from '../types.ts';

export function areasCountText(hidden: number, areas: number): string {
  return hidden
    ? `${hidden} of ${counted(areas, 'area')} hidden`
    : 'Every area is drawn. Click one to hide its trails.';
}

/** Clicking an area flips it; the set keeps the order areas were hidden in. */
export function toggleArea(hidden: readonly string[], name: string): string[] {
  return hidden.includes(name) ? hidden.filter((n) => n !== name) : [...hidden, name];
}

export function buildAreasList(list: HTMLElement, areas: readonly PageArea[]): void {
  list.replaceChildren(
    ...areas.map((a) =>
      h(
        'li',
        null,
        h(
          'button',
          { type: 'button', class: 'area', 'data-area': a.name, 'aria-pressed': 'true' },
          h('span', { class: 'swatch', style: `--c:${a.color}` }),
          h('b', null, a.label),
          h('small', null, `orbit radius ${a.r}`),
        ),
      ),
    ),
  );
}

export function wireAreasFilter(
  list: HTMLElement,
  countEl: HTMLElement | null,
  showAll: HTMLElement | null,
  slug: string,
  setHidden: (names: string[]) => void,
): void {
  let hidden = readHidden(slug);
  const buttons = [...list.querySelectorAll<HTMLElement>('button[data-area]')];

  function apply(): void {
    // Documents sharing a slug share the set, so it may name areas this document lacks: they are
    // kept for the other document but not counted here.
    let hiddenHere = 0;
    for (const b of buttons) {
      const drawn = !hidden.includes(b.dataset.area!);
      b.setAttribute('aria-pressed', String(drawn));
      if (!drawn) hiddenHere++;
    }
    setHidden([...hidden]);
    if (countEl) countEl.textContent = areasCountText(hiddenHere, buttons.length);
    if (showAll) showAll.hidden = hiddenHere === 0;
    writeKey(KEYS.hidden(slug), JSON.stringify(hidden));
  }

  for (const b of buttons) {
    b.addEventListener('click', () => {
      hidden = toggleArea(hidden, b.dataset.area!);
      apply();
    });
  }
  showAll?.addEventListener('click', () => {
    hidden = [];
    apply();
  });
  apply();
}
