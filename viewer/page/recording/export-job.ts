// The export command of the desktop executable: the host opens "/open/?export" without showing a
// window, hands the page the document and the choices, prints the progress lines the page sends
// and ends with the page's last sentence.
import type { HostInvoke } from '../../host/bridge.ts';
import { EXPORT_CANCELLED, exportFrames, type ExportSetup, type FrameSink } from './export.ts';
import { deliveryText } from './export-dialog.ts';
import {
  exportProblem,
  lengthText,
  planExport,
  progressText,
  type VideoFormat,
} from './export-plan.ts';

export interface ExportJob {
  /** The document's text: JSON, or a page carrying it. */
  text: string;
  /** The file's name as the user gave it, for sentences. */
  name: string;
  fps: number;
  width: number;
  height: number;
  speed: number;
  from: number | null;
  to: number | null;
  format: VideoFormat;
}

/** A progress line at most this often, and at the last frame. */
const REPORT_MS = 2000;

export function isExportPage(search: string): boolean {
  return search === '?export';
}

function isJob(value: unknown): value is ExportJob {
  const v = value as ExportJob | null;
  const position = (p: unknown) => p === null || typeof p === 'number';
  return (
    typeof v === 'object' &&
    v !== null &&
    typeof v.text === 'string' &&
    typeof v.name === 'string' &&
    ['fps', 'width', 'height', 'speed'].every(
      (key) => typeof (v as unknown as Record<string, unknown>)[key] === 'number',
    ) &&
    position(v.from) &&
    position(v.to) &&
    (v.format === 'webm' || v.format === 'mp4')
  );
}

export async function readExportJob(invoke: HostInvoke): Promise<ExportJob> {
  const job = await invoke('export_job', {});
  if (!isJob(job)) throw new Error('The app gave this page no video to export.');
  return job;
}

/** Ends the command with the sentence: 0 when the video was written, 1 otherwise. */
export function finishJob(invoke: HostInvoke, message: string, failed: boolean): Promise<unknown> {
  return invoke('export_finished', { message, failed: failed ? 1 : 0 });
}

export interface JobSetup extends Omit<ExportSetup, 'onProgress' | 'signal'> {
  commits: number;
  invoke: HostInvoke;
  sink(format: VideoFormat, fps: number): Promise<FrameSink>;
  now(): number;
}

/** Makes the job's video and ends the command with what came of it. */
export async function runExportJob(job: ExportJob, setup: JobSetup): Promise<void> {
  const { invoke } = setup;
  const request = { ...job, from: job.from ?? 0, to: job.to ?? setup.commits };
  const problem = exportProblem(request, setup.commits);
  if (problem) {
    await finishJob(invoke, problem, true);
    return;
  }
  const plan = planExport(request);
  const report = (line: string) => invoke('export_report', { line }).catch(() => {});
  void report(`${job.name}: commits ${plan.from} to ${plan.to}, ${lengthText(plan)}`);
  const started = setup.now();
  let reported = started;
  let sink: FrameSink | null = null;
  try {
    sink = await setup.sink(job.format, job.fps);
    await exportFrames(plan, sink, {
      film: setup.film,
      sources: setup.sources,
      onProgress(done, total) {
        const now = setup.now();
        if (now - reported < REPORT_MS && done < total) return;
        reported = now;
        void report(progressText(done, total, now - started));
      },
    });
    const delivery = await sink.finish(`tessaly.${job.format}`, plan.frames / plan.fps);
    await finishJob(invoke, deliveryText(delivery), delivery.kind !== 'saved');
  } catch (err) {
    await sink?.drop();
    const text = err instanceof Error ? err.message : String(err);
    await finishJob(
      invoke,
      text === EXPORT_CANCELLED ? text : `The video could not be made. ${text}`,
      true,
    );
  }
}
