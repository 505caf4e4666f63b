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

/** The card's own elements, found once. */
interface CardParts {
  card: HTMLElement;
  id: HTMLElement;
  area: HTMLElement;
  nums: HTMLElement;
  actions: HTMLElement;
  note: HTMLElement;
}

/** What the card keeps between the Scene's reports and the pointer's moves. */
interface HeldState {
  /** The unit the card names, or null once the Scene holds nothing. */
  held: number | null;
  /** The Scene's word: the held unit is pinned (for real or by the card's own hold). */
  pinned: boolean;
  /** The unit the card's own hold would pin; kept until the card hides. */
  holdTarget: number | null;
  /** The card's own hold: the pointer is near the card, so the trail is pinned while it travels. */
  holding: boolean;
  /** The content drawn last, so an unchanged report does not rebuild the card. */
  shownKey: string;
  anchor: Anchor | null;
  /**
   * The side is chosen when the anchor moves and kept while it stays, so the card does not jump
   * away from a pointer on its way to it.
   */
  side: Side | null;
  pointer: Point | null;
  hideTimer: ReturnType<typeof setTimeout> | undefined;
  /** The unit whose code the user closed: it stays shut while that pin lasts. */
  closed: number | null;
  /** The unit "View code" pinned: the pin is there for the code, and goes when the code closes. */
  codePin: number | null;
  codeOpen: boolean;
  /** The transform written last, so a card that did not move costs no style change. */
  translated: string;
}

/** One card: its dependencies, its elements and its state, which every step below works over. */
interface HeldRun {
  deps: HeldCardDeps;
  parts: CardParts;
  state: HeldState;
}

function cardParts(card: HTMLElement): CardParts {
  return {
    card,
    id: card.querySelector<HTMLElement>('#held-id')!,
    area: card.querySelector<HTMLElement>('#held-area')!,
    nums: card.querySelector<HTMLElement>('#held-nums')!,
    actions: card.querySelector<HTMLElement>('.held-actions')!,
    note: card.querySelector<HTMLElement>('.held-note')!,
  };
}

function emptyState(): HeldState {
  return {
    held: null,
    pinned: false,
    holdTarget: null,
    holding: false,
    shownKey: '',
    anchor: null,
    side: null,
    pointer: null,
    hideTimer: undefined,
    closed: null,
    codePin: null,
    codeOpen: false,
    translated: '',
  };
}

export function createHeldCard(deps: HeldCardDeps): HeldCard {
  const run: HeldRun = { deps, parts: cardParts(deps.card), state: emptyState() };
  wirePointer(run);
  wireActions(run);
  wireEscape(run);
  return {
    report: (info) => report(run, info),
    pinned: () => (run.state.pinned && !run.state.holding ? run.state.held : null),
  };
}

function hideCode({ deps, state }: HeldRun): void {
  if (state.codeOpen) deps.codePanel?.hide();
  state.codeOpen = false;
}

/** The Scene's report of the held unit, every frame while one is held, then null once. */
function report(run: HeldRun, info: HeldInfo | null): void {
  if (!info) {
    letGo(run);
    return;
  }
  const { deps, parts, state } = run;
  clearTimeout(state.hideTimer);
  state.held = state.holdTarget = info.unit;
  state.pinned = info.pinned;
  if (!state.pinned || info.unit !== state.codePin) state.codePin = null;
  parts.card.classList.toggle('pinned', state.pinned && !state.holding);
  const orbit = deps.orbitAt(info.unit);
  followWithCode(run, info, orbit);
  const key = contentKey(info);
  if (key !== state.shownKey || parts.card.hidden) {
    render(run, info, orbit);
    state.shownKey = key;
  }
  place(run, info);
}

/** Nothing held: the code closes now, the card a moment later (the pointer may come back). */
function letGo(run: HeldRun): void {
  const { parts, state } = run;
  state.held = null;
  state.pinned = false;
  state.closed = null;
  state.codePin = null;
  hideCode(run);
  clearTimeout(state.hideTimer);
  state.hideTimer = setTimeout(() => {
    parts.card.hidden = true;
    state.shownKey = '';
    state.holdTarget = null;
    state.anchor = null;
    state.side = null;
  }, HIDE_AFTER);
}

/** A file pinned for real shows its code at the position, unless the user closed it. */
function followWithCode(run: HeldRun, info: HeldInfo, orbit: OrbitLike | undefined): void {
  const { deps, state } = run;
  if (!deps.codePanel) return;
  const file =
    info.pinned && !state.holding && orbit && orbit.folder === null ? orbit.files[0] : null;
  if (file === null) state.closed = null;
  if (file !== null && state.held !== state.closed) {
    deps.codePanel.show(file, deps.position());
    state.codeOpen = true;
  } else hideCode(run);
}

function render(run: HeldRun, info: HeldInfo, orbit: OrbitLike | undefined): void {
  const { deps, parts } = run;
  parts.id.textContent = info.id;
  parts.area.textContent = info.area;
  parts.nums.replaceChildren(
    ...heldRows(info, orbit).flatMap((row) => [h('dt', null, row.label), rowValue(row)]),
  );
  const action = heldAction(orbit, deps.codePanel !== null);
  parts.actions.replaceChildren(...actionButtons(action));
  parts.actions.hidden = action === null;
  parts.note.textContent = heldNote(orbit);
  if (parts.card.hidden) popIn(parts.card);
}

function rowValue(row: HeldRow): HTMLElement {
  if (!('partners' in row)) return h('dd', null, row.value);
  return h(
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
  );
}

function actionButtons(action: HeldAction): HTMLElement[] {
  if (action?.act === 'open') {
    return [
      h(
        'button',
        { type: 'button', 'data-act': 'open' },
        'Open folder ',
        h('small', null, counted(action.files, 'file')),
      ),
    ];
  }
  if (action?.act === 'code') {
    const button = h('button', { type: 'button', 'data-act': 'code' });
    button.innerHTML = CODE_ICON; // fixed markup of ours, no document text
    button.append(' View code');
    return [button];
  }
  return [];
}

function popIn(card: HTMLElement): void {
  card.hidden = false;
  card.classList.remove('pop');
  void card.offsetWidth; // restart the fade-in
  card.classList.add('pop');
}

/** Beside the trail head, within the room the open panels and the code panel leave. */
function place(run: HeldRun, info: HeldInfo): void {
  const { parts, state } = run;
  const next = nextAnchor(state.anchor, info);
  if (next !== state.anchor) state.side = null;
  state.anchor = next;
  const stageBox = run.deps.stage.getBoundingClientRect();
  const bounds = roomOnStage(run, stageBox);
  const pointer = state.pointer;
  const at = pointer && { x: pointer.x - stageBox.left, y: pointer.y - stageBox.top };
  const spot = state.side ? spotOn(state.side, next, bounds) : placeCard(next, at, bounds);
  state.side = spot.side;
  const transform = `translate(${spot.x}px, ${spot.y}px)`;
  if (transform !== state.translated) {
    parts.card.style.transform = transform;
    state.translated = transform;
  }
}

function roomOnStage({ deps, parts }: HeldRun, stageBox: DOMRect) {
  const leftBox = shownAndOpen(deps.left);
  const rightBox = shownAndOpen(deps.right);
  const codeBox =
    deps.codePanelElement && !deps.codePanelElement.hidden
      ? deps.codePanelElement.getBoundingClientRect()
      : null;
  return {
    left: leftBox ? leftBox.right - stageBox.left : 0,
    right: Math.min(
      rightBox ? rightBox.left - stageBox.left : stageBox.width,
      codeBox ? codeBox.left - stageBox.left : stageBox.width,
    ),
    stageHeight: stageBox.height,
    cardWidth: parts.card.offsetWidth,
    cardHeight: parts.card.offsetHeight,
  };
}

/** A pointer near the card pins its unit (the card's own hold); one leaving it lets go. */
function follow({ deps, parts, state }: HeldRun, e: PointerEvent): void {
  state.pointer = { x: e.clientX, y: e.clientY };
  const { card } = parts;
  const near =
    !card.hidden && isNear(state.pointer, card.getBoundingClientRect(), state.side ?? 'right');
  if (near && !state.holding && !state.pinned && state.holdTarget !== null) {
    clearTimeout(state.hideTimer);
    state.holding = true;
    deps.pin(state.holdTarget);
  } else if (!near && state.holding) {
    state.holding = false;
    deps.pin(null);
  }
}

function releaseHold({ deps, state }: HeldRun): void {
  if (!state.holding) return;
  state.holding = false;
  deps.pin(null);
}

/**
 * Only the stage and the card hear the pointer, so the hold ends when it leaves both: a pointer
 * that goes straight onto a panel (or out of the window) sends no move that would let go.
 */
function leave(run: HeldRun, e: PointerEvent): void {
  const to = e.relatedTarget;
  const stillOver =
    to instanceof Node && (run.deps.stage.contains(to) || run.parts.card.contains(to));
  if (stillOver) follow(run, e);
  else releaseHold(run);
}

function wirePointer(run: HeldRun): void {
  const { deps, parts } = run;
  const onMove = (e: PointerEvent) => follow(run, e);
  const onLeave = (e: PointerEvent) => leave(run, e);
  deps.stage.addEventListener('pointermove', onMove);
  deps.stage.addEventListener('pointerleave', onLeave);
  // The trail head always lies within the card's margin, so the card's own hold is usually in
  // place when the user presses on the trail; the Scene would take the click for an unpin. Let
  // go of it first (capture runs before the Scene's own handler) so the click pins for real.
  deps.stage.addEventListener('pointerdown', () => releaseHold(run), { capture: true });
  parts.card.addEventListener('pointermove', onMove);
  parts.card.addEventListener('pointerenter', onMove);
  parts.card.addEventListener('pointerleave', onLeave);
}

function heldOrbit({ deps, state }: HeldRun): OrbitLike | undefined {
  return state.held === null ? undefined : deps.orbitAt(state.held);
}

function wireActions(run: HeldRun): void {
  const { deps, parts } = run;
  parts.card.addEventListener('click', (e) => runAction(run, e));
  deps.stage.addEventListener('dblclick', () => {
    const orbit = heldOrbit(run);
    if (orbit && orbit.folder !== null) deps.openFolder(orbit);
  });
  deps.codePanelElement?.addEventListener('click', (e) => {
    if ((e.target as Element).closest('.cp-x')) closeCode(run);
  });
}

/** The card's buttons: "View code" pins the unit for its code, "Open folder" opens the folder. */
function runAction(run: HeldRun, e: MouseEvent): void {
  const { deps, state } = run;
  const target = (e.target as Element).closest<HTMLElement>('[data-act]');
  const orbit = heldOrbit(run);
  if (!target || !orbit || state.held === null) return;
  state.holding = false;
  if (target.dataset.act === 'code') {
    state.closed = null;
    state.codePin = state.held;
    deps.pin(state.held);
  } else if (target.dataset.act === 'open' && orbit.folder !== null) {
    deps.pin(null);
    deps.openFolder(orbit);
  }
}

/** The code panel's close button: the code stays shut for this unit, and a pin made for it goes. */
function closeCode(run: HeldRun): void {
  const { deps, state } = run;
  state.closed = state.held;
  hideCode(run);
  deps.codePanel?.hide();
  // The card then goes with the pointer, as it does after any hover.
  if (state.pinned && state.held !== null && state.held === state.codePin) {
    state.codePin = null;
    deps.pin(null);
  }
}

/** Escape lets go of a pin, wherever the focus is, unless a dialog takes the key for itself. */
function wireEscape({ deps, parts, state }: HeldRun): void {
  window.addEventListener('keydown', (e) => {
    if (e.key !== 'Escape' || !state.pinned || state.holding) return;
    if (e.target instanceof Element && e.target.closest('dialog[open]')) return;
    const focusOnCard = parts.card.contains(document.activeElement);
    deps.pin(null);
    if (focusOnCard) deps.returnFocus?.();
  });
}
