// A sentence in the middle of the stage: progress while a document is prepared, or why the page
// could not start, with the way back to the corpus.
import { h } from './dom.ts';

export interface StageNote {
  /** Replaces the sentence; `home` adds the link back to the corpus. */
  say(text: string, home?: boolean): void;
  remove(): void;
}

export function stageNote(stage: HTMLElement): StageNote {
  const text = h('p', { class: 'stage-note-text' });
  const box = h('div', { class: 'stage-note', role: 'status' }, text);
  stage.append(box);
  return {
    say(sentence, home = false) {
      text.replaceChildren(sentence);
      // Progress shows only once the wait is long enough to notice; a failure shows at once.
      box.classList.toggle('waiting', !home);
      box.querySelector('a')?.remove();
      if (home) box.append(h('a', { href: '/', class: 'stage-note-home' }, 'Back to the corpus'));
    },
    remove: () => box.remove(),
  };
}

/** Lets the browser paint what was just put on the page before a long synchronous step. */
export function painted(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}
