// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { hostRecorderBackend } from './host-recorder.ts';
import { mediaRecorderBackend } from './media-recorder.ts';
import { startRecording, type BackendRecording, type RecordingBackend } from './session.ts';

const noop = () => {};
const context2d = {
  setTransform: noop,
  fillRect: noop,
  drawImage: noop,
  fillStyle: '',
};

function setup(onTick = vi.fn()) {
  const cv = document.createElement('canvas');
  const tx = document.createElement('canvas');
  return { cv, tx, background: '#fff', paint: noop, onTick, now: () => performance.now() };
}

const composites = () => document.querySelectorAll('canvas[aria-hidden="true"]').length;

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
    context2d as unknown as CanvasRenderingContext2D,
  );
});
afterEach(() => {
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('a recording that fails while stopping', () => {
  it('still tears down and reports the failure', async () => {
    const capture: BackendRecording = {
      frame: noop,
      stop: () => Promise.reject(new Error('The encoder went away.')),
      deliver: () => Promise.resolve({ kind: 'empty' }),
    };
    const backend: RecordingBackend = { type: 'video/webm', begin: () => Promise.resolve(capture) };
    const onTick = vi.fn();
    const running = await startRecording(setup(onTick), backend);
    expect(composites()).toBe(1);

    const delivery = await running.stop('tessaly-demo.webm');
    expect(delivery).toEqual({ kind: 'failed', message: 'The encoder went away.' });
    expect(composites()).toBe(0);
    expect(onTick).toHaveBeenLastCalledWith({ on: false, seconds: 0 });
  });
});

describe('the browser back-end', () => {
  /** A recorder that can end on its own, as one does when its stream fails. */
  class FakeRecorder {
    static isTypeSupported = (type: string) => type === 'video/webm';
    static last: FakeRecorder;
    state = 'inactive';
    ondataavailable: ((event: { data: Blob }) => void) | null = null;
    onstop: (() => void) | null = null;
    stops = 0;
    constructor() {
      FakeRecorder.last = this;
    }
    start() {
      this.state = 'recording';
    }
    stop() {
      this.stops++;
      if (this.state === 'inactive') throw new DOMException('not recording', 'InvalidStateError');
      this.end();
    }
    end() {
      this.state = 'inactive';
      this.ondataavailable?.({ data: new Blob(['frames']) });
      this.onstop?.();
    }
  }

  it('finishes a recorder that already ended by itself', async () => {
    vi.stubGlobal('MediaRecorder', FakeRecorder);
    const track = { stop: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, 'captureStream').mockReturnValue({
      getTracks: () => [track],
    } as unknown as MediaStream);
    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:recording');
    const backend = mediaRecorderBackend()!;
    const capture = await backend.begin(document.createElement('canvas'));

    FakeRecorder.last.end();
    await capture.stop();
    expect(FakeRecorder.last.stops).toBe(0);
    expect(track.stop).toHaveBeenCalled();
    expect(await capture.deliver('tessaly-demo.webm', 2)).toMatchObject({ kind: 'saved' });
  });
});

describe('the host back-end', () => {
  it('sends no frame once stopping has begun', async () => {
    const invoke = vi.fn(async (name: string) =>
      name === 'record_start' ? 'session' : { path: null, bytes: 0, frames: 1 },
    );
    const upload = vi.fn(async () => new Response(null, { status: 204 }));
    const composite = {
      toBlob: (done: (blob: Blob) => void) => done(new Blob(['jpeg'])),
    } as unknown as HTMLCanvasElement;
    const capture = await hostRecorderBackend(invoke, upload as typeof fetch).begin(composite);

    capture.frame(0);
    const stopping = capture.stop();
    capture.frame(16);
    await stopping;
    capture.frame(32);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(upload).toHaveBeenCalledTimes(1);
  });
});
