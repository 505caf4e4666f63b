// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DRAG_PROMPT, DropZone, MESSAGE_MS, takeFile, wireDropHandling } from './drop-zone.ts';

function drag(type: string, types: string[], files: unknown[] = []): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'dataTransfer', { value: { types, files } });
  return event;
}

describe('drop handling', () => {
  let zone: DropZone;
  let take: ReturnType<typeof vi.fn<(file: File | null | undefined) => void>>;

  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML =
      '<div id="dropzone" hidden><p></p></div><main><div id="inner"></div></main>';
    zone = DropZone.ofPage();
    take = vi.fn<(file: File | null | undefined) => void>();
    wireDropHandling({ target: document, zone, take, fileInput: null, protocol: 'http:' });
  });

  afterEach(() => vi.useRealTimers());

  const inner = () => document.getElementById('inner')!;

  it('keeps the zone up while the drag moves between nested elements', () => {
    document.body.dispatchEvent(drag('dragenter', ['Files']));
    inner().dispatchEvent(drag('dragenter', ['Files']));
    document.body.dispatchEvent(drag('dragleave', ['Files']));
    expect(zone.element.hidden).toBe(false);
    expect(zone.element.textContent).toBe(DRAG_PROMPT);
    inner().dispatchEvent(drag('dragleave', ['Files']));
    expect(zone.element.hidden).toBe(true);
    // An unmatched leave does not push the counter below zero.
    inner().dispatchEvent(drag('dragleave', ['Files']));
    expect(zone.counter.count).toBe(0);
  });

  it('leaves drags without files to the browser', () => {
    inner().dispatchEvent(drag('dragenter', ['text/plain']));
    const over = drag('dragover', ['text/plain']);
    inner().dispatchEvent(over);
    expect(zone.element.hidden).toBe(true);
    expect(over.defaultPrevented).toBe(false);
    const overFiles = drag('dragover', ['Files']);
    inner().dispatchEvent(overFiles);
    expect(overFiles.defaultPrevented).toBe(true);
  });

  it('takes only the first dropped file and resets the counter', () => {
    const first = { name: 'a.json' };
    inner().dispatchEvent(drag('dragenter', ['Files']));
    inner().dispatchEvent(drag('dragenter', ['Files']));
    const drop = drag('drop', ['Files'], [first, { name: 'b.json' }]);
    inner().dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);
    expect(take).toHaveBeenCalledExactlyOnceWith(first);
    expect(zone.counter.count).toBe(0);
    expect(zone.element.hidden).toBe(true);
  });

  it('shows a message for five seconds, restarting the timer for a new one', () => {
    zone.showMessage('first');
    vi.advanceTimersByTime(MESSAGE_MS - 1000);
    zone.showMessage('second');
    vi.advanceTimersByTime(MESSAGE_MS - 1);
    expect(zone.element.hidden).toBe(false);
    expect(zone.element.classList.contains('bad')).toBe(true);
    expect(zone.element.textContent).toBe('second');
    vi.advanceTimersByTime(1);
    expect(zone.element.hidden).toBe(true);
  });

  it('replaces a shown message with the prompt when a new drag comes, and a click hides it', () => {
    zone.showMessage('x is too large to be a measurement.');
    inner().dispatchEvent(drag('dragenter', ['Files']));
    expect(zone.element.classList.contains('bad')).toBe(false);
    vi.advanceTimersByTime(MESSAGE_MS * 2);
    expect(zone.element.hidden).toBe(false);
    zone.showMessage('again');
    zone.element.click();
    expect(zone.element.hidden).toBe(true);
  });

  it('hands the first file chosen in mine-file to take file', () => {
    const input = document.createElement('input');
    input.type = 'file';
    const chosen = { name: 'm.json' };
    Object.defineProperty(input, 'files', { value: [chosen, { name: 'other.json' }] });
    wireDropHandling({
      target: new EventTarget(),
      zone,
      take,
      fileInput: input,
      protocol: 'http:',
    });
    input.dispatchEvent(new Event('change'));
    expect(take).toHaveBeenCalledExactlyOnceWith(chosen);
  });

  it('is not wired on a page opened from a file', () => {
    const other = DropZone.ofPage();
    const target = new EventTarget();
    wireDropHandling({ target, zone: other, take, fileInput: null, protocol: 'file:' });
    target.dispatchEvent(drag('dragenter', ['Files']));
    expect(other.counter.count).toBe(0);
  });
});

describe('takeFile', () => {
  it('clears the host mark but keeps the held document when a user file is refused', async () => {
    document.body.innerHTML = '<div id="dropzone" hidden><p></p></div>';
    sessionStorage.setItem('tsy-measured', '1');
    sessionStorage.setItem('tsy-local-doc', '1700000000000-abc');
    await takeFile(new File(['not a measurement'], 'notes.txt'));
    expect(sessionStorage.getItem('tsy-measured')).toBeNull();
    expect(sessionStorage.getItem('tsy-local-doc')).toBe('1700000000000-abc');
    const zone = document.getElementById('dropzone')!;
    expect(zone.hidden).toBe(false);
    expect(zone.textContent).toBe(
      'notes.txt is not a Tessaly measurement. Drop the file the command wrote.',
    );
  });
});
