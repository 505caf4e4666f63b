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
  type ExportPlan,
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

/** One dialog: its controls, its elements and the export under way, if any. */
interface ExportRun {
  controls: ExportDialogControls;
  dialog: HTMLDialogElement;
  status: HTMLElement;
  length: HTMLElement;
  progress: HTMLProgressElement;
  go: HTMLButtonElement;
  cancel: HTMLButtonElement;
  inputs: NodeListOf<HTMLInputElement | HTMLSelectElement>;
  running: AbortController | null;
}

export function wireExportDialog(controls: ExportDialogControls): void {
  const { button, dialog } = controls;
  const r: ExportRun = {
    controls,
    dialog,
    status: field<HTMLElement>(dialog, 'export-status'),
    length: field<HTMLElement>(dialog, 'export-length'),
    progress: field<HTMLProgressElement>(dialog, 'export-progress'),
    go: field<HTMLButtonElement>(dialog, 'export-go'),
    cancel: field<HTMLButtonElement>(dialog, 'export-cancel'),
    inputs: dialog.querySelectorAll<HTMLInputElement | HTMLSelectElement>('input, select'),
    running: null,
  };
  button.hidden = false;
  button.addEventListener('click', () => openDialog(r));
  wireDialog(r);
}

/** The length of the video chosen, or what stands in its way. */
function showLength(r: ExportRun): void {
  const request = readRequest(r.dialog);
  const problem = exportProblem(request, r.controls.commits);
  r.length.textContent = problem ?? lengthText(planExport(request));
  r.go.disabled = problem !== null || r.running !== null;
}

function setBusy(r: ExportRun, busy: boolean): void {
  for (const input of r.inputs) input.disabled = busy;
  r.go.disabled = busy;
  r.progress.hidden = !busy;
  r.cancel.textContent = busy ? 'Cancel' : 'Close';
}

function openDialog(r: ExportRun): void {
  const { controls, dialog } = r;
  const to = field<HTMLInputElement>(dialog, 'export-to');
  const from = field<HTMLInputElement>(dialog, 'export-from');
  to.max = from.max = String(controls.commits);
  to.value = String(controls.commits);
  // From where the reader is, unless that is the end: then the whole history.
  const k = controls.position();
  from.value = String(k < controls.commits ? k : 0);
  field<HTMLInputElement>(dialog, 'export-speed').value = String(controls.speed());
  r.status.textContent = '';
  showLength(r);
  dialog.showModal();
}

function wireDialog(r: ExportRun): void {
  const { dialog } = r;
  for (const input of r.inputs) input.addEventListener('input', () => showLength(r));
  r.cancel.addEventListener('click', () => {
    if (r.running) r.running.abort();
    else dialog.close();
  });
  // Escape cancels a running export rather than hiding it.
  dialog.addEventListener('cancel', (event) => {
    if (!r.running) return;
    event.preventDefault();
    r.running.abort();
  });
  dialog.addEventListener('submit', (event) => {
    event.preventDefault();
    if (!r.running) void runExport(r);
  });
}

async function runExport(r: ExportRun): Promise<void> {
  const request = readRequest(r.dialog);
  if (exportProblem(request, r.controls.commits) !== null) return;
  const plan = planExport(request);
  const running = new AbortController();
  r.running = running;
  setBusy(r, true);
  r.status.textContent = EXPORT_BUSY;
  const text = await makeVideo(r, request, plan, running.signal);
  r.running = null;
  setBusy(r, false);
  showLength(r);
  r.status.textContent = text;
  r.controls.onDone(text);
}

/** Draws the frames into a sink and saves it; the outcome in words, a failure's too. */
async function makeVideo(
  r: ExportRun,
  request: ReturnType<typeof readRequest>,
  plan: ExportPlan,
  signal: AbortSignal,
): Promise<string> {
  const { controls, progress, status } = r;
  const started = controls.now();
  let sink: FrameSink | null = null;
  try {
    sink = await controls.sink(request.format, request.fps);
    await exportFrames(plan, sink, {
      ...controls.setup,
      signal,
      onProgress(done, total) {
        progress.value = done / total;
        status.textContent = progressText(done, total, controls.now() - started);
      },
    });
    status.textContent = 'Choose where to save the video…';
    const name = `tessaly-${controls.slug}.${request.format}`;
    return deliveryText(await sink.finish(name, plan.frames / plan.fps));
  } catch (err) {
    await sink?.drop();
    const text = err instanceof Error ? err.message : String(err);
    return text === EXPORT_CANCELLED ? text : `The video could not be made. ${text}`;
  }
}
