// The drop zone over the whole page: shown while files are dragged over it, and for a few
// seconds with a message when a file could not be taken in.
import { acceptFile, MEASURED_KEY } from '../model/intake.ts';

export const MESSAGE_MS = 5000;
export const DRAG_PROMPT = 'Drop it to read it here';

/** Counts drag-enter events not yet matched by a drag-leave; nested elements fire both. */
export class DragCounter {
  private depth = 0;

  enter(): void {
    this.depth += 1;
  }

  /** Returns whether the drag has left the page. */
  leave(): boolean {
    this.depth -= 1;
    if (this.depth > 0) return false;
    this.depth = 0;
    return true;
  }

  reset(): void {
    this.depth = 0;
  }

  get count(): number {
    return this.depth;
  }
}

export class DropZone {
  readonly counter = new DragCounter();
  private hideTimer: ReturnType<typeof setTimeout> | undefined;

  constructor(readonly element: HTMLElement) {
    element.addEventListener('click', () => this.hide());
  }

  /** The page's `dropzone` element, made when the page has none. */
  static ofPage(doc: Document = document): DropZone {
    let element = doc.getElementById('dropzone');
    if (!element) {
      element = doc.createElement('div');
      element.id = 'dropzone';
      element.hidden = true;
      element.append(doc.createElement('p'));
      doc.body.append(element);
    }
    return new DropZone(element);
  }

  private get paragraph(): HTMLElement {
    let p = this.element.querySelector('p');
    if (!p) {
      p = this.element.ownerDocument.createElement('p');
      this.element.append(p);
    }
    return p;
  }

  private cancelTimer(): void {
    if (this.hideTimer !== undefined) clearTimeout(this.hideTimer);
    this.hideTimer = undefined;
  }

  showPrompt(): void {
    this.cancelTimer();
    this.paragraph.textContent = DRAG_PROMPT;
    this.element.classList.remove('bad');
    this.element.hidden = false;
  }

  showMessage(text: string): void {
    this.paragraph.textContent = text;
    this.element.classList.add('bad');
    this.element.hidden = false;
    this.cancelTimer();
    this.hideTimer = setTimeout(() => this.hide(), MESSAGE_MS);
  }

  hide(): void {
    this.cancelTimer();
    this.element.hidden = true;
  }
}

let pageZone: DropZone | undefined;

function zone(): DropZone {
  if (!pageZone?.element.isConnected) pageZone = DropZone.ofPage();
  return pageZone;
}

/** Shows a message in the page's drop zone for five seconds. */
export function showDropMessage(text: string): void {
  zone().showMessage(text);
}

/** The handler for every file the user chooses or drops. */
export async function takeFile(file: File | null | undefined): Promise<void> {
  if (!file) return;
  try {
    sessionStorage.removeItem(MEASURED_KEY);
  } catch {
    // Per-tab storage may be unavailable; the file is still read.
  }
  const message = await acceptFile(file);
  if (message) showDropMessage(message);
}

function carriesFiles(event: DragEvent): boolean {
  const types = event.dataTransfer?.types;
  return !!types && Array.from(types).includes('Files');
}

export interface DropWiring {
  target?: EventTarget;
  zone?: DropZone;
  fileInput?: HTMLInputElement | null;
  take?: (file: File | null | undefined) => unknown;
  /** The page's address scheme; pages opened from a file are left alone. */
  protocol?: string;
}

/** Wires dragging files over the page and the site's `mine-file` input to the intake. */
export function wireDropHandling(options: DropWiring = {}): void {
  if ((options.protocol ?? globalThis.location?.protocol) === 'file:') return;
  const target = options.target ?? globalThis.window;
  const dropZone = options.zone ?? zone();
  const take = options.take ?? takeFile;
  const input =
    options.fileInput === undefined
      ? (document.getElementById('mine-file') as HTMLInputElement | null)
      : options.fileInput;

  input?.addEventListener('change', () => {
    const file = input.files?.[0];
    // Cleared so that choosing the same file again, after a refusal, fires a change.
    input.value = '';
    take(file);
  });

  target.addEventListener('dragenter', (event) => {
    if (!carriesFiles(event as DragEvent)) return;
    dropZone.counter.enter();
    dropZone.showPrompt();
  });
  target.addEventListener('dragleave', (event) => {
    if (!carriesFiles(event as DragEvent)) return;
    if (dropZone.counter.leave()) dropZone.hide();
  });
  target.addEventListener('dragover', (event) => {
    if (carriesFiles(event as DragEvent)) event.preventDefault();
  });
  target.addEventListener('drop', (event) => {
    const drag = event as DragEvent;
    if (!carriesFiles(drag)) return;
    drag.preventDefault();
    dropZone.counter.reset();
    dropZone.hide();
    take(drag.dataTransfer?.files?.[0]);
  });
}
