// The intro dialog: opens once per reader, and again from the header's "?".
import { KEYS, readKey, writeKey } from './storage.ts';

export function wireIntro(dialog: HTMLDialogElement, what: HTMLElement | null): void {
  const go = dialog.querySelector<HTMLElement>('#intro-go');
  const open = () => {
    if (dialog.open) return;
    dialog.showModal();
    go?.focus();
  };
  dialog.addEventListener('close', () => writeKey(KEYS.introSeen, '1'));
  go?.addEventListener('click', () => dialog.close());
  // A click whose target is the dialog itself fell on the backdrop, outside the article.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) dialog.close();
  });
  what?.addEventListener('click', open);
  if (!readKey(KEYS.introSeen)) open();
}
