// Exports a range of the history frame by frame: the scene is drawn at each frame's own time,
// composed with the recording overlay and handed to the host's encoder with that time, so the
// video plays at a constant rate with every frame in it, however long each took to draw.
import type { HostInvoke } from '../../host/bridge.ts';
import type { Film, FilmSize } from '../../scene/scene.ts';
import { composeFrame, makeComposite, type CompositeSources } from './compose.ts';
import { frameTime, positionAt, type ExportPlan, type VideoFormat } from './export-plan.ts';
import { finishOnHost, jpeg, postFrame } from './host-recorder.ts';
import type { Delivery } from './session.ts';

/** Where the frames go: the host's encoder. */
export interface FrameSink {
  send(frame: Blob, ms: number): Promise<void>;
  /** Finishes the file and hands it to the user under the offered name. */
  finish(name: string, seconds: number): Promise<Delivery>;
  /** Drops the unfinished file. */
  drop(): Promise<void>;
}

export interface ExportSetup {
  film(size: FilmSize, from: number): Film;
  sources: CompositeSources;
  /** After each frame has been handed over: how many of how many. */
  onProgress(done: number, total: number): void;
  signal?: AbortSignal;
}

const LAYOUT_WIDTH = 1280;
/** Frames composed but not yet taken by the host: drawing runs ahead of the encoding by this. */
const FRAMES_AHEAD = 2;
const FORMAT_TYPES: Record<VideoFormat, string> = {
  webm: 'video/webm;codecs=vp8',
  mp4: 'video/mp4;codecs=avc1',
};

export const EXPORT_CANCELLED = 'The video was not made: the export was cancelled.';

/** A sink on the host's encoder, for a constant-rate video of that format and rate. */
export async function hostFrameSink(
  invoke: HostInvoke,
  upload: typeof fetch,
  format: VideoFormat,
  fps: number,
): Promise<FrameSink> {
  const session = await invoke('record_export', { format, fps }).catch((message: unknown) => {
    throw new Error(String(message));
  });
  if (typeof session !== 'string') throw new Error('The video could not start.');
  return {
    async send(frame, ms) {
      const answer = await postFrame(upload, session, ms, frame);
      // 422: a frame the encoder could not take; it is counted and the video goes on.
      if (!answer.ok && answer.status !== 422) {
        throw new Error(
          `The video could not be written: the app refused a frame (${answer.status}).`,
        );
      }
    },
    finish: (name, seconds) => finishOnHost(invoke, session, name, seconds, FORMAT_TYPES[format]),
    drop: async () => {
      await invoke('record_drop', { session }).catch(() => {});
    },
  };
}

/**
 * Draws, composes and hands over every frame of the plan in order. Resolves once the host has
 * taken the last one; rejects with a sentence when a frame cannot be made or taken, or with
 * EXPORT_CANCELLED when the signal aborts. The scene is given back as it was in every case.
 */
export async function exportFrames(plan: ExportPlan, sink: FrameSink, setup: ExportSetup) {
  const composite = makeComposite();
  composite.width = plan.width;
  composite.height = plan.height;
  const ctx = composite.getContext('2d');
  if (!ctx) {
    composite.remove();
    throw new Error('This browser cannot draw the video.');
  }
  // A large video shows the page as a high-density screen would, laid out at most 1280 CSS px
  // wide, so its texts read at the video's size as they do in the window.
  const dpr = Math.max(1, plan.width / LAYOUT_WIDTH);
  const film = setup.film({ width: plan.width / dpr, height: plan.height / dpr, dpr }, plan.from);
  const sending: Promise<void>[] = [];
  try {
    for (let i = 0; i < plan.frames; i++) {
      if (setup.signal?.aborted) throw new Error(EXPORT_CANCELLED);
      const at = frameTime(plan, i);
      film.frame(at, positionAt(plan, i));
      composeFrame(ctx, setup.sources, plan.width, plan.height, dpr);
      const frame = await jpeg(composite);
      if (!frame) throw new Error('This browser could not encode a frame of the video.');
      sending.push(sink.send(frame, Math.round(at)));
      if (sending.length >= FRAMES_AHEAD) await sending.shift();
      setup.onProgress(i + 1, plan.frames);
    }
    await Promise.all(sending);
  } catch (err) {
    // Frames still on their way must not outlive the file they were for.
    await Promise.allSettled(sending);
    throw err;
  } finally {
    film.end();
    composite.remove();
  }
}
