// Recording through the browser's own canvas capture and media recorder; the file is downloaded.
import {
  CAPTURE_FPS,
  chooseType,
  LINK_LIFETIME_MS,
  SLICE_MS,
  VIDEO_BITS_PER_SECOND,
} from './formats.ts';
import type { BackendRecording, Delivery, RecordingBackend } from './session.ts';

/** Offers a file for download through a hidden link clicked at once. */
export function download(blob: Blob, name: string): void {
  const url = URL.createObjectURL(blob);
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.hidden = true;
  document.body.append(link);
  link.click();
  setTimeout(() => {
    link.remove();
    URL.revokeObjectURL(url);
  }, LINK_LIFETIME_MS);
}

function record(composite: HTMLCanvasElement, type: string): BackendRecording {
  const stream = composite.captureStream(CAPTURE_FPS);
  try {
    return recordStream(stream, type);
  } catch (err) {
    // The capture would go on drawing from a canvas nobody records.
    for (const track of stream.getTracks()) track.stop();
    throw err;
  }
}

function recordStream(stream: MediaStream, type: string): BackendRecording {
  const recorder = new MediaRecorder(stream, {
    mimeType: type,
    videoBitsPerSecond: VIDEO_BITS_PER_SECOND,
  });
  const pieces: Blob[] = [];
  recorder.ondataavailable = (event) => {
    if (event.data.size > 0) pieces.push(event.data);
  };
  // Listened for from the start: a recorder whose stream fails ends by itself, before any click.
  const ended = new Promise<void>((resolve) => {
    recorder.onstop = () => {
      for (const track of stream.getTracks()) track.stop();
      resolve();
    };
  });
  recorder.start(SLICE_MS);
  return {
    frame: () => {},
    stop() {
      if (recorder.state !== 'inactive') recorder.stop();
      return ended;
    },
    deliver(name, seconds): Promise<Delivery> {
      const file = new Blob(pieces, { type });
      if (file.size === 0) return Promise.resolve({ kind: 'empty' });
      download(file, name);
      return Promise.resolve({ kind: 'saved', result: { name, type, bytes: file.size, seconds } });
    },
  };
}

/** The browser's recorder with the first type it supports, or null when it has none. */
export function mediaRecorderBackend(): RecordingBackend | null {
  const recorder = typeof MediaRecorder === 'function' ? MediaRecorder : null;
  const type = chooseType(recorder ? (t) => recorder.isTypeSupported(t) : null);
  if (!type) return null;
  return { type, begin: async (composite) => record(composite, type) };
}
