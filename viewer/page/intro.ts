// The intro dialog: opens once per reader, and again from the header's "?" or the "?" key.
import { KEYS, readKey, writeKey } from './storage.ts';

export function wireIntro(dialog: HTMLDialogElement, what: HTMLElement | null): void {
  const go = dialog.querySelector<HTMLElement>('#intro-go');
  const seen = () => writeKey(KEYS.introSeen, '1');
  const open = () => {
    if (dialog.open) return;
    dialog.showModal();
    go?.focus();
  };
  const close = () => {
    seen();
    dialog.close();
  };
  // The close event alone is not enough: a busy frame loop can delay it past a reload.
  dialog.addEventListener('close', seen);
  dialog.addEventListener('cancel', seen);
  go?.addEventListener('click', close);
  // A click whose target is the dialog itself fell on the backdrop, outside the article.
  dialog.addEventListener('click', (e) => {
    if (e.target === dialog) close();
  });
  what?.addEventListener('click', open);
  // "?" opens the same page, with its list of keys, from anywhere but a text field.
  window.addEventListener('keydown', (e) => {
    if (e.key !== '?' || e.ctrlKey || e.metaKey || e.altKey) return;
    if (e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement) return;
    e.preventDefault();
    open();
  });
  if (!readKey(KEYS.introSeen)) open();
}
