// The footer's status line: the position's own text, and outcomes (saved, failed) that stand out
// for a while over it. Playback moves the position many times a second; an outcome it overwrote at
// once would never be read.

export const SHOUT_MS = 6000;

interface LineState {
  timer: ReturnType<typeof setTimeout> | undefined;
  /** The position's text that arrived while an outcome stood, shown once it ends. */
  waiting: string | null;
}

const lines = new WeakMap<HTMLElement, LineState>();

function stateOf(statusline: HTMLElement): LineState {
  let state = lines.get(statusline);
  if (!state) {
    state = { timer: undefined, waiting: null };
    lines.set(statusline, state);
  }
  return state;
}

/** Shows an outcome, standing out and kept over the position's text for SHOUT_MS. */
export function shoutStatus(statusline: HTMLElement | null, text: string): void {
  if (!statusline) return;
  const state = stateOf(statusline);
  statusline.textContent = text;
  statusline.classList.add('shout');
  clearTimeout(state.timer);
  state.timer = setTimeout(() => {
    statusline.classList.remove('shout');
    state.timer = undefined;
    if (state.waiting !== null) statusline.textContent = state.waiting;
    state.waiting = null;
  }, SHOUT_MS);
}

/** Shows the position's text, or keeps it for later while an outcome stands. */
export function showStatus(statusline: HTMLElement | null, text: string): void {
  if (!statusline) return;
  const state = stateOf(statusline);
  if (state.timer !== undefined) state.waiting = text;
  else statusline.textContent = text;
}
