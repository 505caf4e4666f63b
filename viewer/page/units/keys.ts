// The Units list from the keyboard: one stop, the arrows move between rows, Enter pins the row's
// unit as a click on its trail would (or lets it go), and the focused row survives the rebuild
// of the list on every commit.

export interface UnitsKeysDeps {
  /** Pins the unit, or lets the pin go with null. */
  pin(unit: number | null): void;
  /** Whether the unit is pinned now. */
  isPinned(unit: number): boolean;
  /** Puts the unit in focus in the Scene, as pointing at its row does; null clears it. */
  focus(unit: number | null): void;
}

export interface UnitsKeys {
  /** Rebuilds the list through `render`, keeping the keyboard stop and the focus on their row. */
  rebuild(render: () => void): void;
  /** Focuses the row that holds the keyboard stop, if the list shows one. */
  focusRow(): void;
}

/** The row index an arrow, Home or End key moves to from `at` of `n`, or null for other keys. */
export function rowKeyTarget(key: string, at: number, n: number): number | null {
  if (key === 'ArrowDown') return Math.min(n - 1, at + 1);
  if (key === 'ArrowUp') return Math.max(0, at - 1);
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  return null;
}

export function wireUnitsKeys(list: HTMLElement, deps: UnitsKeysDeps): UnitsKeys {
  let current: number | null = null;
  const rows = () => [...list.querySelectorAll<HTMLElement>('[data-u]')];
  const unitOf = (row: HTMLElement) => Number(row.dataset.u);

  function stopAt(): HTMLElement | undefined {
    const all = rows();
    const row = all.find((r) => unitOf(r) === current) ?? all[0];
    for (const r of all) r.tabIndex = r === row ? 0 : -1;
    return row;
  }

  list.addEventListener('focusin', (e) => {
    const row = (e.target as Element).closest<HTMLElement>('[data-u]');
    if (!row) return;
    current = unitOf(row);
    stopAt();
    deps.focus(current);
  });
  list.addEventListener('focusout', (e) => {
    if (!list.contains(e.relatedTarget as Node | null)) deps.focus(null);
  });
  list.addEventListener('keydown', (e) => {
    const row = (e.target as Element).closest<HTMLElement>('[data-u]');
    if (!row) return;
    if (e.key === 'Enter') {
      e.preventDefault();
      const unit = unitOf(row);
      deps.pin(deps.isPinned(unit) ? null : unit);
      return;
    }
    const all = rows();
    const to = rowKeyTarget(e.key, all.indexOf(row), all.length);
    if (to === null) return;
    // Arrow keys elsewhere step the Scene; in the list they only move between rows.
    e.preventDefault();
    e.stopPropagation();
    all[to].focus();
  });

  return {
    rebuild(render) {
      const focused = list.contains(document.activeElement);
      render();
      const row = stopAt();
      if (focused) row?.focus({ preventScroll: true });
    },
    focusRow() {
      stopAt()?.focus();
    },
  };
}
