// Recording inside the desktop host, whose web view cannot make a video file itself: each
// composed frame goes to the host as a JPEG, which the host encodes; on stop it asks where to
// save the file with the system's save dialog.
import type { HostInvoke } from '../../host/bridge.ts';
import type { BackendRecording, Delivery, RecordingBackend } from './session.ts';

export const HOST_VIDEO_TYPE = 'video/webm;codecs=vp8';
export const NOT_SAVED = 'The recording was not saved: the save dialog was cancelled.';
const FRAME_QUALITY = 0.9;
const FRAMES_IN_FLIGHT = 3;

interface StopAnswer {
  path: string | null;
  bytes: number;
  frames: number;
  dropped?: number;
}

function isStopAnswer(value: unknown): value is StopAnswer {
  const v = value as StopAnswer | null;
  return (
    v !== null &&
    typeof v === 'object' &&
    (v.path === null || typeof v.path === 'string') &&
    typeof v.bytes === 'number' &&
    typeof v.frames === 'number' &&
    (v.dropped === undefined || typeof v.dropped === 'number')
  );
}

export function jpeg(canvas: HTMLCanvasElement): Promise<Blob | null> {
  return new Promise((resolve) => canvas.toBlob(resolve, 'image/jpeg', FRAME_QUALITY));
}

/** Posts one frame of the session at `t` ms; resolves with the host's answer. */
export async function postFrame(
  upload: typeof fetch,
  session: string,
  t: number,
  frame: Blob,
): Promise<Response> {
  // As bytes: the host's web view cannot hand a Blob body to the app's scheme.
  const body = await frame.arrayBuffer();
  return upload(`/__record/${encodeURIComponent(session)}?t=${t}`, { method: 'POST', body });
}

/** The last part of a path, with either separator: the host may be on Windows. */
function fileName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function record(
  invoke: HostInvoke,
  upload: typeof fetch,
  composite: HTMLCanvasElement,
  session: string,
): BackendRecording {
  let started: number | null = null;
  // A few frames on their way at a time: a slow machine records fewer frames, never a slower
  // scene. (The host drops a frame that overtakes a later one.)
  const sending = new Set<Promise<void>>();
  let stopping = false;
  const send = async (at: number) => {
    const frame = await jpeg(composite);
    if (!frame) return;
    await postFrame(upload, session, Math.max(0, Math.round(at - (started ?? at))), frame);
  };
  return {
    frame(at) {
      started ??= at;
      // Frames composed while stopping would reach the host after it has closed the file.
      if (stopping || sending.size >= FRAMES_IN_FLIGHT) return;
      const sent: Promise<void> = send(at)
        .catch(() => {})
        .finally(() => sending.delete(sent));
      sending.add(sent);
    },
    async stop() {
      stopping = true;
      await Promise.all(sending);
    },
    deliver: (name, seconds) => finishOnHost(invoke, session, name, seconds, HOST_VIDEO_TYPE),
  };
}

/** Has the host finish the session's file and offer it through the save dialog. */
export async function finishOnHost(
  invoke: HostInvoke,
  session: string,
  name: string,
  seconds: number,
  type: string,
): Promise<Delivery> {
  let answer: unknown;
  try {
    answer = await invoke('record_stop', { session, name });
  } catch (message) {
    return { kind: 'failed', message: String(message) };
  }
  if (!isStopAnswer(answer))
    return { kind: 'failed', message: 'The recording could not be saved.' };
  if (answer.frames === 0) return { kind: 'empty' };
  if (answer.path === null) return { kind: 'cancelled' };
  return {
    kind: 'saved',
    result: {
      name: fileName(answer.path),
      type,
      bytes: answer.bytes,
      seconds,
      dropped: answer.dropped ?? 0,
    },
  };
}

export function hostRecorderBackend(invoke: HostInvoke, upload: typeof fetch): RecordingBackend {
  return {
    type: HOST_VIDEO_TYPE,
    async begin(composite) {
      const session = await invoke('record_start', {}).catch((message: unknown) => {
        throw new Error(String(message));
      });
      if (typeof session !== 'string') throw new Error('The recording could not start.');
      return record(invoke, upload, composite, session);
    },
  };
}
