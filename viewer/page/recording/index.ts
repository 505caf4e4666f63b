// The footer's Record button: availability, start and stop, the elapsed time and the status line.
import type { NormalisedMeasurement } from '../../../document/types.ts';
import { complexityRamp } from '../../scene/scene.ts';
import { clock, longDate } from '../../lib/format.ts';
import {
  elapsedLabel,
  extensionOf,
  NO_RECORDER_TITLE,
  NOTHING_RECORDED,
  RECORD_TITLE,
  savedStatus,
} from './formats.ts';
import { shoutStatus } from '../status-line.ts';
import { pageBackground, type CompositeSources } from './compose.ts';
import { NOT_SAVED } from './host-recorder.ts';
import { paintOverlay, type OverlayState, type OverlayTheme } from './overlay.ts';
import {
  startRecording,
  type Delivery,
  type RecordingBackend,
  type RunningRecording,
} from './session.ts';

export { hostRecorderBackend } from './host-recorder.ts';
export { mediaRecorderBackend } from './media-recorder.ts';
export { pageBackground } from './compose.ts';

const RAMP_STOPS = [8, 16, 24, 32, 40];

/** What the overlay shows at position k (k = 0: no commit yet). */
export function overlayState(doc: NormalisedMeasurement, k: number): OverlayState {
  const commits = doc.commits;
  const at = k > 0 ? commits[k - 1] : undefined;
  return {
    repo: doc.repo,
    commits: commits.length,
    days: doc.signature.days,
    firstDate: commits.length ? longDate(commits[0].t) : '',
    lastDate: commits.length ? longDate(commits[commits.length - 1].t) : '',
    k,
    n: commits.length,
    date: at ? longDate(at.t) : null,
    time: at ? clock(at.t) : null,
    subject: at?.s ? at.s : null,
    areas: doc.areas.map((area) => ({ label: area.label, color: area.color })),
    ramp: RAMP_STOPS.map((cc) => `rgb(${complexityRamp(cc).join(', ')})`),
  };
}

/** The page's theme, each value with its fallback; read on every frame, as the background is. */
export function themeSnapshot(style: CSSStyleDeclaration): OverlayTheme {
  const read = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    paper: read('--paper', '#f7f7f3'),
    ink: read('--ink', '#25313a'),
    ink2: read('--ink-2', '#6a7780'),
    muted: read('--muted', '#9aa4ab'),
    sans: read('--sans', 'system-ui, sans-serif'),
    mono: read('--mono', 'ui-monospace, monospace'),
  };
}

let theme: OverlayTheme | null = null;
let watchingTheme = false;

/**
 * The page's theme as it is now. A theme switch changes the root element's class, so the style
 * is read again only after the root's attributes change, not on every frame.
 */
function currentTheme(): OverlayTheme {
  const root = document.documentElement;
  if (!watchingTheme && typeof MutationObserver === 'function') {
    watchingTheme = true;
    new MutationObserver(() => (theme = null)).observe(root, { attributes: true });
  }
  if (!watchingTheme) return themeSnapshot(getComputedStyle(root));
  return (theme ??= themeSnapshot(getComputedStyle(root)));
}

/** The stage as a recording composes it, with the overlay at the page's position. */
export function stageSources(
  cv: HTMLCanvasElement,
  tx: HTMLCanvasElement,
  doc: NormalisedMeasurement,
  position: () => number,
): CompositeSources {
  return {
    cv,
    tx,
    background: pageBackground,
    // The plates follow a theme switch together with the background behind the scene.
    paint: (ctx, w, h) => paintOverlay(ctx, w, h, overlayState(doc, position()), currentTheme()),
  };
}

function deliveryText(delivery: Delivery): string {
  switch (delivery.kind) {
    case 'saved':
      return savedStatus(delivery.result);
    case 'empty':
      return NOTHING_RECORDED;
    case 'cancelled':
      return NOT_SAVED;
    case 'failed':
      return delivery.message;
  }
}

export interface RecordingControls {
  button: HTMLButtonElement;
  label: HTMLElement | null;
  statusline: HTMLElement | null;
  cv: HTMLCanvasElement;
  tx: HTMLCanvasElement;
  slug: string;
  position(): number;
  /** Plays the history on from the position on screen (from the start at its end). */
  play(): void;
  doc: NormalisedMeasurement;
  backend: RecordingBackend | null;
}

export function wireRecording(controls: RecordingControls): void {
  const { button, label, statusline, backend } = controls;
  if (!backend) {
    button.disabled = true;
    button.title = NO_RECORDER_TITLE;
    return;
  }
  const ext = extensionOf(backend.type);
  button.title = RECORD_TITLE(ext);
  const shout = (text: string) => shoutStatus(statusline, text);
  const onTick = ({ on, seconds }: { on: boolean; seconds: number }) => {
    button.classList.toggle('on', on);
    if (label) label.textContent = on ? elapsedLabel(seconds) : 'Record';
  };

  let running: RunningRecording | null = null;
  let busy = false;
  button.addEventListener('click', () => {
    if (busy) return;
    busy = true;
    const step = running ? stop(running) : start();
    void step.finally(() => {
      busy = false;
    });
  });

  async function start(): Promise<void> {
    const { doc } = controls;
    try {
      running = await startRecording(
        {
          ...stageSources(controls.cv, controls.tx, doc, controls.position),
          onTick,
          now: () => performance.now(),
        },
        backend!,
      );
      // A recording shows the history moving, from where the reader is.
      controls.play();
    } catch (err) {
      shout(err instanceof Error ? err.message : String(err));
    }
  }

  async function stop(recording: RunningRecording): Promise<void> {
    running = null;
    shout(deliveryText(await recording.stop(`tessaly-${controls.slug}.${ext}`)));
  }
}
