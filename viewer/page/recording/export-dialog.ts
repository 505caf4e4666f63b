// "Export video…" in the desktop window: the choices, the progress with the time left, Cancel,
// and the save dialog at the end. The scene draws the video meanwhile, so the dialog stays open
// over the page and says so.
import { savedStatus } from './formats.ts';
import { EXPORT_CANCELLED, exportFrames, type ExportSetup, type FrameSink } from './export.ts';
import {
  exportProblem,
  lengthText,
  planExport,
  progressText,
  type ExportRequest,
  type VideoFormat,
} from './export-plan.ts';
import { NOT_SAVED } from './host-recorder.ts';
import type { Delivery } from './session.ts';

export const EXPORT_BUSY =
  'The scene is drawing the video frame by frame, so the page waits until it is done or cancelled.';

export interface ExportDialogControls {
  button: HTMLButtonElement;
  dialog: HTMLDialogElement;
  slug: string;
  commits: number;
  position(): number;
  speed(): number;
  /** The film and the overlay of the page's scene. */
  setup: Omit<ExportSetup, 'onProgress' | 'signal'>;
  sink(format: VideoFormat, fps: number): Promise<FrameSink>;
  /** The outcome, also for the status line. */
  onDone(text: string): void;
  now(): number;
}

function field<T extends HTMLElement>(dialog: HTMLDialogElement, id: string): T {
  return dialog.querySelector<T>(`#${id}`)!;
}

/** The dialog's choices as a request. */
function readRequest(dialog: HTMLDialogElement): ExportRequest & { format: VideoFormat } {
  const value = (id: string) => field<HTMLInputElement | HTMLSelectElement>(dialog, id).value;
  const [width, height] = value('export-size').split('x').map(Number);
  return {
    fps: Number(value('export-fps')),
    width,
    height,
    speed: Number(value('export-speed')),
    from: Number(value('export-from')),
    to: Number(value('export-to')),
    format: value('export-format') === 'mp4' ? 'mp4' : 'webm',
  };
}

export function deliveryText(delivery: Delivery): string {
  switch (delivery.kind) {
    case 'saved':
      return savedStatus(delivery.result);
    case 'empty':
      return 'Nothing was exported: no frame reached the file.';
    case 'cancelled':
      return NOT_SAVED;
    case 'failed':
      return delivery.message;
  }
}

export function wireExportDialog(controls: ExportDialogControls): void {
  const { button, dialog } = controls;
  const status = field<HTMLElement>(dialog, 'export-status');
  const length = field<HTMLElement>(dialog, 'export-length');
  const progress = field<HTMLProgressElement>(dialog, 'export-progress');
  const go = field<HTMLButtonElement>(dialog, 'export-go');
  const cancel = field<HTMLButtonElement>(dialog, 'export-cancel');
  const inputs = dialog.querySelectorAll<HTMLInputElement | HTMLSelectElement>('input, select');
  let running: AbortController | null = null;

  const showLength = () => {
    const request = readRequest(dialog);
    const problem = exportProblem(request, controls.commits);
    length.textContent = problem ?? lengthText(planExport(request));
    go.disabled = problem !== null || running !== null;
  };
  const setBusy = (busy: boolean) => {
    for (const input of inputs) input.disabled = busy;
    go.disabled = busy;
    progress.hidden = !busy;
    cancel.textContent = busy ? 'Cancel' : 'Close';
  };

  button.hidden = false;
  button.addEventListener('click', () => {
    const to = field<HTMLInputElement>(dialog, 'export-to');
    const from = field<HTMLInputElement>(dialog, 'export-from');
    to.max = from.max = String(controls.commits);
    to.value = String(controls.commits);
    // From where the reader is, unless that is the end: then the whole history.
    const k = controls.position();
    from.value = String(k < controls.commits ? k : 0);
    field<HTMLInputElement>(dialog, 'export-speed').value = String(controls.speed());
    status.textContent = '';
    showLength();
    dialog.showModal();
  });
  for (const input of inputs) input.addEventListener('input', showLength);
  cancel.addEventListener('click', () => {
    if (running) running.abort();
    else dialog.close();
  });
  // Escape cancels a running export rather than hiding it.
  dialog.addEventListener('cancel', (event) => {
    if (!running) return;
    event.preventDefault();
    running.abort();
  });
  dialog.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!running) void run();
  });

  async function run(): Promise<void> {
    const request = readRequest(dialog);
    if (exportProblem(request, controls.commits) !== null) return;
    const plan = planExport(request);
    running = new AbortController();
    setBusy(true);
    status.textContent = EXPORT_BUSY;
    const started = controls.now();
    let text: string;
    let sink: FrameSink | null = null;
    try {
      sink = await controls.sink(request.format, request.fps);
      await exportFrames(plan, sink, {
        ...controls.setup,
        signal: running.signal,
        onProgress(done, total) {
          progress.value = done / total;
          status.textContent = progressText(done, total, controls.now() - started);
        },
      });
      status.textContent = 'Choose where to save the video…';
      const name = `tessaly-${controls.slug}.${request.format}`;
      text = deliveryText(await sink.finish(name, plan.frames / plan.fps));
    } catch (err) {
      await sink?.drop();
      text = err instanceof Error ? err.message : String(err);
      if (text !== EXPORT_CANCELLED) text = `The video could not be made. ${text}`;
    }
    running = null;
    setBusy(false);
    showLength();
    status.textContent = text;
    controls.onDone(text);
  }
}
