// The held card: names the trail under the pointer (or pinned), follows its head, keeps clear of
// the panels, and holds the trail still while the pointer travels to it.
import { count, counted, cutMiddle, wholePercent } from '../../lib/format.ts';
import { h } from '../dom.ts';
import { isNear, placeCard, spotOn, type Point, type Side } from './place.ts';
import type { HeldInfo, OrbitLike, Partner } from '../types.ts';

const HIDE_AFTER = 350;
const ANCHOR_SLACK = 24;
/** The characters of a partner's path that fit beside its count in the card's width. */
export const PARTNER_CHARS = 28;

export type HeldRow =
  { label: string; value: string } | { label: string; partners: readonly Partner[] };

/** A peak of 0 is a file with no function in it; the code panel words it the same way. */
function peakText(cc: HeldInfo['cc']): string {
  if (!cc) return 'not parsed';
  if (cc.max === 0) return 'no functions parsed';
  return `CC ${cc.max}` + (cc.max > 10 ? ' · halo' : '');
}

export function heldRows(info: HeldInfo, orbit: OrbitLike | undefined): HeldRow[] {
  const rows: HeldRow[] = [];
  if (orbit && orbit.folder !== null) {
    // A rest orbit stands for the files of its folder that have no orbit of their own.
    const rest = orbit.id.endsWith(' (other files)');
    const files = orbit.files.length;
    rows.push({
      label: 'files',
      value: rest
        ? `${counted(files, 'other file')} in this folder`
        : `${count(files)} in this folder`,
    });
  }
  rows.push({ label: 'lines', value: count(info.lines) });
  rows.push({
    label: 'touched',
    value:
      info.rate === 0
        ? 'not in the last 20 commits'
        : `${Math.round(info.rate * 20)} of the last 20 commits`,
  });
  rows.push({
    label: 'being redone',
    value: `${wholePercent(info.rework)} % of its recent change is deletion`,
  });
  rows.push({
    label: 'peak complexity',
    value: peakText(info.cc),
  });
  if (info.partners.length) rows.push({ label: 'changes with', partners: info.partners });
  return rows;
}

export type HeldAction = { act: 'open'; files: number } | { act: 'code' } | null;

export function heldAction(orbit: OrbitLike | undefined, hasCodePanel: boolean): HeldAction {
  if (!orbit) return null;
  if (orbit.folder !== null) return { act: 'open', files: orbit.files.length };
  return hasCodePanel ? { act: 'code' } : null;
}

export function heldNote(orbit: OrbitLike | undefined): string {
  return orbit && orbit.folder !== null
    ? 'A folder drawn as one orbit.'
    : 'Held still while you point at it.';
}

export function contentKey(info: HeldInfo): string {
  return [info.unit, info.lines, info.rate, info.rework, info.cc?.max ?? ''].join('|');
}

export interface Anchor {
  unit: number;
  x: number;
  y: number;
}

/** The anchor absorbs head movements of up to 24 px so the card does not jitter. */
export function nextAnchor(anchor: Anchor | null, info: HeldInfo): Anchor {
  if (
    !anchor ||
    anchor.unit !== info.unit ||
    Math.hypot(info.x - anchor.x, info.y - anchor.y) > ANCHOR_SLACK
  ) {
    return { unit: info.unit, x: info.x, y: info.y };
  }
  return anchor;
}

export interface CodePanelLike {
  show(unit: number, k: number): void;
  hide(): void;
}

export interface HeldCardDeps {
  card: HTMLElement;
  stage: HTMLElement;
  left: HTMLElement | null;
  right: HTMLElement | null;
  codePanelElement: HTMLElement | null;
  codePanel: CodePanelLike | null;
  orbitAt: (unit: number) => OrbitLike | undefined;
  pin: (unit: number | null) => void;
  openFolder: (orbit: OrbitLike) => void;
  position: () => number;
  /** Where the focus goes when Escape lets go of a pin while it was on the card. */
  returnFocus?: () => void;
}

export interface HeldCard {
  report(info: HeldInfo | null): void;
  /** The unit pinned for real (not the card's own hold), or null. */
  pinned(): number | null;
}

function shownAndOpen(panel: HTMLElement | null): DOMRect | null {
  if (!panel || panel.hidden || panel.classList.contains('shut')) return null;
  return panel.getBoundingClientRect();
}

const CODE_ICON =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true"><path d="M5.5 4 2 8l3.5 4M10.5 4 14 8l-3.5 4" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"/></svg>';

export function createHeldCard(deps: HeldCardDeps): HeldCard {
  const { card, stage } = deps;
  const idEl = card.querySelector<HTMLElement>('#held-id')!;
  const areaEl = card.querySelector<HTMLElement>('#held-area')!;
  const nums = card.querySelector<HTMLElement>('#held-nums')!;
  const actions = card.querySelector<HTMLElement>('.held-actions')!;
  const note = card.querySelector<HTMLElement>('.held-note')!;

  let held: number | null = null;
  let pinned = false;
  let holdTarget: number | null = null;
  let holding = false;
  let shownKey = '';
  let anchor: Anchor | null = null;
  // The side is chosen when the anchor moves and kept while it stays, so the card does not jump
  // away from a pointer on its way to it.
  let side: Side | null = null;
  let pointer: Point | null = null;
  let hideTimer: ReturnType<typeof setTimeout> | undefined;
  let closed: number | null = null;
  // The unit "View code" pinned: the pin is there for the code, and goes when the code closes.
  let codePin: number | null = null;
  let codeOpen = false;
  let translated = '';

  function hideCode(): void {
    if (codeOpen) deps.codePanel?.hide();
    codeOpen = false;
  }

  function render(info: HeldInfo, orbit: OrbitLike | undefined): void {
    idEl.textContent = info.id;
    areaEl.textContent = info.area;
    nums.replaceChildren(
      ...heldRows(info, orbit).flatMap((row) => [
        h('dt', null, row.label),
        'partners' in row
          ? h(
              'dd',
              { class: 'partners' },
              ...row.partners.map((p) =>
                h(
                  'span',
                  { class: 'partner', title: p.id },
                  h('b', null, cutMiddle(p.id, PARTNER_CHARS)),
                  h('span', null, `${p.times}×`),
                ),
              ),
            )
          : h('dd', null, row.value),
      ]),
    );
    const action = heldAction(orbit, deps.codePanel !== null);
    actions.replaceChildren();
    if (action?.act === 'open') {
      actions.append(
        h(
          'button',
          { type: 'button', 'data-act': 'open' },
          'Open folder ',
          h('small', null, counted(action.files, 'file')),
        ),
      );
    } else if (action?.act === 'code') {
      const button = h('button', { type: 'button', 'data-act': 'code' });
      button.innerHTML = CODE_ICON; // fixed markup of ours, no document text
      button.append(' View code');
      actions.append(button);
    }
    actions.hidden = action === null;
    note.textContent = heldNote(orbit);
    if (card.hidden) {
      card.hidden = false;
      card.classList.remove('pop');
      void card.offsetWidth; // restart the fade-in
      card.classList.add('pop');
    }
  }

  function place(info: HeldInfo): void {
    const next = nextAnchor(anchor, info);
    if (next !== anchor) side = null;
    anchor = next;
    const stageBox = stage.getBoundingClientRect();
    const leftBox = shownAndOpen(deps.left);
    const rightBox = shownAndOpen(deps.right);
    const codeBox =
      deps.codePanelElement && !deps.codePanelElement.hidden
        ? deps.codePanelElement.getBoundingClientRect()
        : null;
    const bounds = {
      left: leftBox ? leftBox.right - stageBox.left : 0,
      right: Math.min(
        rightBox ? rightBox.left - stageBox.left : stageBox.width,
        codeBox ? codeBox.left - stageBox.left : stageBox.width,
      ),
      stageHeight: stageBox.height,
      cardWidth: card.offsetWidth,
      cardHeight: card.offsetHeight,
    };
    const at = pointer && { x: pointer.x - stageBox.left, y: pointer.y - stageBox.top };
    const spot = side ? spotOn(side, anchor, bounds) : placeCard(anchor, at, bounds);
    side = spot.side;
    const transform = `translate(${spot.x}px, ${spot.y}px)`;
    if (transform !== translated) {
      card.style.transform = transform;
      translated = transform;
    }
  }

  function report(info: HeldInfo | null): void {
    if (!info) {
      held = null;
      pinned = false;
      closed = null;
      codePin = null;
      hideCode();
      clearTimeout(hideTimer);
      hideTimer = setTimeout(() => {
        card.hidden = true;
        shownKey = '';
        holdTarget = null;
        anchor = null;
        side = null;
      }, HIDE_AFTER);
      return;
    }
    clearTimeout(hideTimer);
    held = holdTarget = info.unit;
    pinned = info.pinned;
    if (!pinned || info.unit !== codePin) codePin = null;
    card.classList.toggle('pinned', pinned && !holding);
    const orbit = deps.orbitAt(info.unit);
    if (deps.codePanel) {
      const file =
        info.pinned && !holding && orbit && orbit.folder === null ? orbit.files[0] : null;
      if (file === null) closed = null;
      if (file !== null && held !== closed) {
        deps.codePanel.show(file, deps.position());
        codeOpen = true;
      } else hideCode();
    }
    const key = contentKey(info);
    if (key !== shownKey || card.hidden) {
      render(info, orbit);
      shownKey = key;
    }
    place(info);
  }

  function follow(e: PointerEvent): void {
    pointer = { x: e.clientX, y: e.clientY };
    const near = !card.hidden && isNear(pointer, card.getBoundingClientRect(), side ?? 'right');
    if (near && !holding && !pinned && holdTarget !== null) {
      clearTimeout(hideTimer);
      holding = true;
      deps.pin(holdTarget);
    } else if (!near && holding) {
      holding = false;
      deps.pin(null);
    }
  }

  stage.addEventListener('pointermove', follow);
  // The trail head always lies within the card's margin, so the card's own hold is usually in
  // place when the user presses on the trail; the Scene would take the click for an unpin. Let
  // go of it first (capture runs before the Scene's own handler) so the click pins for real.
  stage.addEventListener(
    'pointerdown',
    () => {
      if (!holding) return;
      holding = false;
      deps.pin(null);
    },
    { capture: true },
  );
  card.addEventListener('pointermove', follow);
  card.addEventListener('pointerenter', follow);
  card.addEventListener('pointerleave', follow);

  card.addEventListener('click', (e) => {
    const target = (e.target as Element).closest<HTMLElement>('[data-act]');
    const orbit = held === null ? undefined : deps.orbitAt(held);
    if (!target || !orbit || held === null) return;
    holding = false;
    if (target.dataset.act === 'code') {
      closed = null;
      codePin = held;
      deps.pin(held);
    } else if (target.dataset.act === 'open' && orbit.folder !== null) {
      deps.pin(null);
      deps.openFolder(orbit);
    }
  });

  stage.addEventListener('dblclick', () => {
    const orbit = held === null ? undefined : deps.orbitAt(held);
    if (orbit && orbit.folder !== null) deps.openFolder(orbit);
  });

  deps.codePanelElement?.addEventListener('click', (e) => {
    if (!(e.target as Element).closest('.cp-x')) return;
    closed = held;
    hideCode();
    deps.codePanel?.hide();
    // The card then goes with the pointer, as it does after any hover.
    if (pinned && held !== null && held === codePin) {
      codePin = null;
      deps.pin(null);
    }
  });

  // Escape lets go of a pin, wherever the focus is, unless a dialog takes the key for itself.
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !pinned || holding) return;
    if (e.target instanceof Element && e.target.closest('dialog[open]')) return;
    const focusOnCard = card.contains(document.activeElement);
    deps.pin(null);
    if (focusOnCard) deps.returnFocus?.();
  });

  return { report, pinned: () => (pinned && !holding ? held : null) };
}
