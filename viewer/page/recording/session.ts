// One recording from start to file: the composite canvas out of view, its frame loop, the ticker,
// and a back-end that turns the composed frames into a file (the browser's media recorder, or
// the desktop host's encoder).
import { composeFrame, makeComposite, type CompositeSources } from './compose.ts';
import { compositeSize, overlayFactor, TICK_MS, type RecordingResult } from './formats.ts';

export type Delivery =
  | { kind: 'saved'; result: RecordingResult }
  | { kind: 'empty' }
  | { kind: 'cancelled' }
  | { kind: 'failed'; message: string };

/** A back-end's part of one recording. */
export interface BackendRecording {
  /** Called after each composed frame, with the frame's time in ms. */
  frame(at: number): void;
  /** Ends capturing; resolves when the last data has been taken in. */
  stop(): Promise<void>;
  /** Hands the file to the user under the offered name. */
  deliver(name: string, seconds: number): Promise<Delivery>;
}

export interface RecordingBackend {
  /** The video type this back-end writes. */
  readonly type: string;
  /** Starts capturing the composite; rejects with a sentence when it cannot. */
  begin(composite: HTMLCanvasElement): Promise<BackendRecording>;
}

export interface RecordingSetup extends CompositeSources {
  onTick(tick: { on: boolean; seconds: number }): void;
  now(): number;
}

export interface RunningRecording {
  /** Stops capturing, then hands the file over. */
  stop(name: string): Promise<Delivery>;
}

/** One frame: the page's background, both canvases stretched over it, the overlay on top. */
function compose(
  composite: HTMLCanvasElement,
  ctx: CanvasRenderingContext2D,
  setup: RecordingSetup,
) {
  const { cv } = setup;
  const size = compositeSize(cv.width, cv.height);
  if (composite.width !== size.width || composite.height !== size.height) {
    composite.width = size.width;
    composite.height = size.height;
  }
  // A stage of no size (a window shrunk to nothing) has nothing to draw, and a canvas of no
  // size cannot be drawn from: the frame is skipped until the stage has a size again.
  if (size.width === 0 || size.height === 0) return;
  const r = overlayFactor(composite.width, cv.style.width, cv.width);
  composeFrame(ctx, setup, composite.width, composite.height, r);
}

function failed(err: unknown): Delivery {
  return { kind: 'failed', message: err instanceof Error ? err.message : String(err) };
}

export async function startRecording(
  setup: RecordingSetup,
  backend: RecordingBackend,
): Promise<RunningRecording> {
  const composite = makeComposite();
  const ctx = composite.getContext('2d');
  if (!ctx) {
    composite.remove();
    throw new Error('This browser cannot draw the recording.');
  }
  let running = true;
  let capture: BackendRecording | undefined;
  const loop = (at: number) => {
    if (!running) return;
    compose(composite, ctx, setup);
    capture?.frame(at);
    requestAnimationFrame(loop);
  };
  try {
    // The first frame is composed before capturing starts, so the stream never opens blank.
    compose(composite, ctx, setup);
    capture = await backend.begin(composite);
  } catch (err) {
    composite.remove();
    throw err;
  }
  const started = setup.now();
  setup.onTick({ on: true, seconds: 0 });
  const ticker = setInterval(
    () => setup.onTick({ on: true, seconds: (setup.now() - started) / 1000 }),
    TICK_MS,
  );
  requestAnimationFrame(loop);
  const session = capture;

  return {
    async stop(name) {
      const seconds = (setup.now() - started) / 1000;
      // Torn down whatever the back-end does, so a failure never leaves the button recording.
      const failure = await session.stop().then(() => null, failed);
      clearInterval(ticker);
      running = false;
      composite.remove();
      setup.onTick({ on: false, seconds: 0 });
      return failure ?? session.deliver(name, seconds).catch(failed);
    },
  };
}
