// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { NormalisedMeasurement } from '../../../document/types.ts';
import { commit, doc, SIGNATURE } from '../__fixtures__/doc.ts';
import { NO_RECORDER_TITLE, RECORD_TITLE } from './formats.ts';
import { hostRecorderBackend } from './host-recorder.ts';
import { wireRecording } from './index.ts';
import { mediaRecorderBackend } from './media-recorder.ts';
import { startRecording, type BackendRecording, type RecordingBackend } from './session.ts';

const noop = () => {};
/** A 2D context that takes every call and property, and measures any text as 10 px. */
const context2d = new Proxy({} as Record<string | symbol, unknown>, {
  get: (values, key) =>
    key in values
      ? values[key]
      : key === 'measureText'
        ? () => ({ width: 10 })
        : () => ({ addColorStop: noop }),
});

function setup(onTick = vi.fn()) {
  const cv = document.createElement('canvas');
  const tx = document.createElement('canvas');
  return { cv, tx, background: () => '#fff', paint: noop, onTick, now: () => performance.now() };
}

/** A back-end's recording that takes frames and delivers nothing, unless told otherwise. */
function capturing(over: Partial<BackendRecording> = {}): BackendRecording {
  return {
    frame: noop,
    stop: () => Promise.resolve(),
    deliver: () => Promise.resolve({ kind: 'empty' }),
    ...over,
  };
}

const composites = () => document.querySelectorAll('canvas[aria-hidden="true"]').length;

beforeEach(() => {
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
    context2d as unknown as CanvasRenderingContext2D,
  );
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe('the composite', () => {
  it('is filled with the page background as it is at each frame', async () => {
    vi.useFakeTimers();
    const fills: unknown[] = [];
    const context = new Proxy(context2d, {
      get: (values, key) =>
        key === 'fillRect' ? () => fills.push(values.fillStyle) : Reflect.get(values, key),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    let page = 'rgb(247, 247, 243)';
    const capture: BackendRecording = capturing();
    const running = await startRecording(
      { ...setup(), background: () => page },
      { type: 'video/webm', begin: () => Promise.resolve(capture) },
    );
    await vi.advanceTimersByTimeAsync(100);
    page = 'rgb(20, 24, 28)'; // the theme was switched while recording
    await vi.advanceTimersByTimeAsync(100);
    await running.stop('tessaly-demo.webm');
    expect(fills[0]).toBe('rgb(247, 247, 243)');
    expect(fills.at(-1)).toBe('rgb(20, 24, 28)');
  });
});

describe('a stage with no size', () => {
  it('records on once the stage has a size again', async () => {
    vi.useFakeTimers();
    // As browsers do: a canvas of no size cannot be drawn.
    const context = new Proxy(context2d, {
      get: (values, key) =>
        key === 'drawImage'
          ? (source: HTMLCanvasElement) => {
              if (source.width === 0 || source.height === 0) throw new DOMException('empty');
            }
          : Reflect.get(values, key),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    const frames: number[] = [];
    const capture: BackendRecording = capturing({ frame: (at) => frames.push(at) });
    const page = setup();
    page.cv.width = 0;
    const running = await startRecording(page, {
      type: 'video/webm',
      begin: () => Promise.resolve(capture),
    });
    await vi.advanceTimersByTimeAsync(100);
    page.cv.width = 300;
    const before = frames.length;
    await vi.advanceTimersByTimeAsync(100);
    expect(frames.length).toBeGreaterThan(before);
    await running.stop('tessaly-demo.webm');
  });
});

describe('a recording that fails while stopping', () => {
  it('still tears down and reports the failure', async () => {
    const capture: BackendRecording = capturing({
      stop: () => Promise.reject(new Error('The encoder went away.')),
    });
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

  it('lets go of the capture when the recorder cannot start', async () => {
    class Refusing extends FakeRecorder {
      override start(): void {
        throw new DOMException('no encoder', 'NotSupportedError');
      }
    }
    vi.stubGlobal('MediaRecorder', Refusing);
    const track = { stop: vi.fn() };
    vi.spyOn(HTMLCanvasElement.prototype, 'captureStream').mockReturnValue({
      getTracks: () => [track],
    } as unknown as MediaStream);
    await expect(mediaRecorderBackend()!.begin(document.createElement('canvas'))).rejects.toThrow(
      'no encoder',
    );
    expect(track.stop).toHaveBeenCalled();
  });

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
  it.each([
    ['/home/me/Videos/tessaly-demo.webm', 'tessaly-demo.webm'],
    ['C:\\Users\\me\\Videos\\tessaly-demo.webm', 'tessaly-demo.webm'],
  ])('names the file saved at %s by its own name', async (path, name) => {
    const invoke = vi.fn(async (command: string) =>
      command === 'record_start' ? 'session' : { path, bytes: 10, frames: 2 },
    );
    const composite = document.createElement('canvas');
    const capture = await hostRecorderBackend(invoke, vi.fn() as typeof fetch).begin(composite);
    await capture.stop();
    expect(await capture.deliver('tessaly-demo.webm', 2)).toMatchObject({
      kind: 'saved',
      result: { name, bytes: 10 },
    });
  });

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

describe('the Record button', () => {
  function wired(backend: RecordingBackend | null) {
    document.body.innerHTML =
      '<button id="rec"><span id="reclabel">Record</span></button><span id="statusline"></span>';
    const button = document.querySelector<HTMLButtonElement>('#rec')!;
    const label = document.querySelector<HTMLElement>('#reclabel')!;
    const statusline = document.querySelector<HTMLElement>('#statusline')!;
    const page = doc({ commits: [commit()], signature: { ...SIGNATURE, days: 3 } as never });
    wireRecording({
      button,
      label,
      statusline,
      cv: document.createElement('canvas'),
      tx: document.createElement('canvas'),
      slug: 'demo',
      position: () => 1,
      play,
      doc: page as unknown as NormalisedMeasurement,
      backend,
    });
    return { button, label, statusline };
  }
  const play = vi.fn();
  const settle = () => vi.advanceTimersByTimeAsync(0);

  it('is disabled with its reason when nothing can record', () => {
    const { button } = wired(null);
    expect(button.disabled).toBe(true);
    expect(button.title).toBe(NO_RECORDER_TITLE);
  });

  it('says why when the file cannot be handed over', async () => {
    vi.useFakeTimers();
    const { button, statusline } = wired({
      type: 'video/webm',
      begin: () =>
        Promise.resolve(
          capturing({ deliver: () => Promise.reject(new Error('No room for the file.')) }),
        ),
    });
    button.click();
    await settle();
    button.click();
    await settle();
    expect(statusline.textContent).toBe('No room for the file.');
    expect(button.classList.contains('on')).toBe(false);
  });

  it('starts once however often it is clicked, stops, and shouts the result for 6 s', async () => {
    vi.useFakeTimers();
    let begun = 0;
    const backend: RecordingBackend = {
      type: 'video/webm;codecs=vp8',
      begin: async () => {
        begun++;
        await new Promise((resolve) => setTimeout(resolve, 100));
        return capturing({
          deliver: (name, seconds) =>
            Promise.resolve({
              kind: 'saved',
              result: { name, type: 'video/webm;codecs=vp8', bytes: 1048576, seconds },
            }),
        });
      },
    };
    const { button, label, statusline } = wired(backend);
    expect(button.title).toBe(RECORD_TITLE('webm'));

    play.mockClear();
    button.click();
    button.click(); // still starting
    await vi.advanceTimersByTimeAsync(100);
    expect(begun).toBe(1);
    expect(play).toHaveBeenCalledTimes(1); // the history plays on from where it is
    expect(button.classList.contains('on')).toBe(true);
    await vi.advanceTimersByTimeAsync(75_000);
    expect(label.textContent).toBe('1:15');

    button.click();
    await settle();
    expect(button.classList.contains('on')).toBe(false);
    expect(label.textContent).toBe('Record');
    expect(statusline.textContent).toBe('Saved tessaly-demo.webm · video/webm · 75.0 s · 1.0 MB');
    expect(statusline.classList.contains('shout')).toBe(true);
    await vi.advanceTimersByTimeAsync(5999);
    expect(statusline.classList.contains('shout')).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusline.classList.contains('shout')).toBe(false);
    expect(composites()).toBe(0);
  });

  it('takes the plates from the theme of each frame, as the background', async () => {
    vi.useFakeTimers();
    const plates: unknown[] = [];
    const context = new Proxy(context2d, {
      get: (values, key) =>
        // A plate is the one rounded rectangle filled with a plain colour (the ramp's has a gradient).
        key === 'roundRect'
          ? () => typeof values.fillStyle === 'string' && plates.push(values.fillStyle)
          : Reflect.get(values, key),
    });
    vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockReturnValue(
      context as unknown as CanvasRenderingContext2D,
    );
    const root = document.documentElement.style;
    root.setProperty('--paper', '#f7f7f3');
    const { button } = wired({ type: 'video/webm', begin: () => Promise.resolve(capturing()) });
    button.click();
    await vi.advanceTimersByTimeAsync(100);
    root.setProperty('--paper', '#14181c'); // the theme was switched while recording
    await vi.advanceTimersByTimeAsync(100);
    button.click();
    await settle();
    root.removeProperty('--paper');
    expect(plates[0]).toBe('#f7f7f3');
    expect(plates.at(-1)).toBe('#14181c');
  });
});
