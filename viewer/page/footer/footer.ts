// Footer controls: transport, counter, scrub, status and speed, and the keyboard that drives them.
import { clock, count, longDate } from '../../lib/format.ts';
import { DEFAULT_SPEED, SPEEDS, speedAt, speedText, stopOf } from './speeds.ts';
import type { Pace } from '../../scene/playback.ts';
import type { PageCommit } from '../types.ts';
import { showStatus } from '../status-line.ts';

export interface FooterTexts {
  commitN: string;
  tl: string;
  dateline: string;
  status: string;
}

export function footerTexts(commits: readonly PageCommit[], k: number): FooterTexts {
  const n = commits.length;
  const at = commits[k - 1];
  return {
    // Outside scripts and the recording read this one back as a number: no grouping.
    commitN: String(k),
    tl: `commit ${count(k)} of ${count(n)}`,
    dateline: at ? `${longDate(at.t)} · ${clock(at.t)}` : commits[0] ? longDate(commits[0].t) : '',
    status: k === n ? 'end of history' : at ? at.s : 'empty repository',
  };
}

/** The part of the Scene's control surface the footer drives. */
export interface Transport {
  N: number;
  setK(k: number): void;
  step(n: number): void;
  toggle(): boolean;
  restart(): void;
  setSpeed(f: number): void;
  setPace(pace: Pace): void;
  playing(): boolean;
  zoom(f: number): void;
  reset(): void;
  spin(on?: boolean): boolean;
}

export interface FooterElements {
  play: HTMLElement;
  step: HTMLElement;
  restart: HTMLElement;
  zin: HTMLElement | null;
  zout: HTMLElement | null;
  recenter: HTMLElement | null;
  spin: HTMLElement | null;
  scrub: HTMLInputElement;
  speed: HTMLInputElement | null;
  speedv: HTMLElement | null;
  pace: HTMLElement | null;
  commitN: HTMLElement | null;
  tl: HTMLElement | null;
  dateline: HTMLElement | null;
  statusline: HTMLElement | null;
}

export interface Footer {
  /** Pauses, then moves to a position; every manual move goes through here. */
  jump(k: number): void;
  /** The footer's part of a commit change. */
  show(k: number): void;
  /** Plays on from the position on screen, unless it plays already (from the start at the end). */
  play(): void;
}

/** What every step of the footer works over. */
interface FooterRun {
  scene: Transport;
  commits: readonly PageCommit[];
  els: FooterElements;
  position: () => number;
}

export function wireFooter(
  scene: Transport,
  commits: readonly PageCommit[],
  els: FooterElements,
  position: () => number,
): Footer {
  const run: FooterRun = { scene, commits, els, position };
  wireTransport(run);
  wireCamera(run);
  els.scrub.addEventListener('input', () => jump(run, Number(els.scrub.value)));
  wireSpeed(scene, els.speed, els.speedv);
  wirePace(scene, els.pace);
  wireKeys(run);
  return {
    jump: (k) => jump(run, k),
    play: () => playOn(run),
    show: (k) => show(run, k),
  };
}

function label({ els }: FooterRun, text: 'Play' | 'Pause'): void {
  els.play.textContent = text;
}

// The Scene has no pause of its own: toggling at the end would rewind, so the position is put back.
function pause({ scene, position }: FooterRun): void {
  if (!scene.playing()) return;
  const k = position();
  scene.toggle();
  if (position() !== k) scene.setK(k);
}

function jump(run: FooterRun, k: number): void {
  pause(run);
  label(run, 'Play');
  run.scene.setK(k);
}

function stepBy(run: FooterRun, n: number): void {
  pause(run);
  label(run, 'Play');
  run.scene.step(n);
}

function playOn(run: FooterRun): void {
  if (run.scene.playing()) return;
  run.scene.toggle();
  label(run, 'Pause');
}

function show(run: FooterRun, k: number): void {
  const { scene, els } = run;
  const t = footerTexts(run.commits, k);
  els.scrub.value = String(k);
  if (els.tl) els.tl.textContent = t.tl;
  if (els.commitN) els.commitN.textContent = t.commitN;
  if (els.dateline) els.dateline.textContent = t.dateline;
  showStatus(els.statusline, t.status);
  if (k === scene.N) label(run, 'Play');
  else if (k === 0 && scene.playing()) label(run, 'Pause');
}

function wireTransport(run: FooterRun): void {
  const { scene, els, position } = run;
  els.play.addEventListener('click', () => {
    // In its last period at the end the Scene still plays while the label reads "Play", and
    // toggling would rewind and stop it: the reader asked to play, so play from the start.
    const atEnd = position() >= scene.N;
    let playing = scene.toggle();
    if (atEnd && !playing) playing = scene.toggle();
    label(run, playing ? 'Pause' : 'Play');
  });
  els.step.addEventListener('click', () => stepBy(run, 1));
  els.restart.addEventListener('click', () => {
    scene.restart();
    label(run, 'Pause');
  });
}

function wireCamera({ scene, els }: FooterRun): void {
  els.zin?.addEventListener('click', () => scene.zoom(1.25));
  els.zout?.addEventListener('click', () => scene.zoom(0.8));
  els.recenter?.addEventListener('click', () => scene.reset());
  els.spin?.addEventListener('click', () => {
    els.spin!.textContent = scene.spin() ? 'Stop spin' : 'Auto-spin';
  });
}

function wireKeys(run: FooterRun): void {
  const { scene, els } = run;
  window.addEventListener('keydown', (e) => {
    if (isField(e.target) || inDialog(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
    switch (e.key) {
      case ' ':
        e.preventDefault();
        els.play.click();
        break;
      case 'ArrowRight':
        els.step.click();
        break;
      case 'ArrowLeft':
        stepBy(run, -1);
        break;
      case '+':
      case '=':
        scene.zoom(1.25);
        break;
      case '-':
        scene.zoom(0.8);
        break;
      case '0':
        scene.reset();
        break;
    }
  });
  // A focused button would click itself on the release of Space as well.
  window.addEventListener('keyup', (e) => {
    if (e.key === ' ' && !isField(e.target) && !inDialog(e.target)) e.preventDefault();
  });
}

/** The slider's positions are the stops of SPEEDS; the value shown is the speed itself. */
function wireSpeed(scene: Transport, speed: HTMLInputElement | null, shown: HTMLElement | null) {
  if (!speed) return;
  const show = (factor: number) => {
    speed.setAttribute('aria-valuetext', speedText(factor));
    if (shown) shown.textContent = speedText(factor);
  };
  speed.min = '0';
  speed.max = String(SPEEDS.length - 1);
  speed.step = '1';
  speed.value = String(stopOf(DEFAULT_SPEED));
  show(DEFAULT_SPEED);
  speed.addEventListener('input', () => {
    const factor = speedAt(Number(speed.value));
    scene.setSpeed(factor);
    show(factor);
  });
}

/** The pace button: a commit a step ("by commit") or an hour of the history a step ("by time"). */
function wirePace(scene: Transport, button: HTMLElement | null) {
  button?.addEventListener('click', () => {
    const byTime = button.getAttribute('aria-pressed') !== 'true';
    scene.setPace(byTime ? 'time' : 'commit');
    button.setAttribute('aria-pressed', String(byTime));
    button.textContent = byTime ? 'by time' : 'by commit';
  });
}

function isField(target: EventTarget | null): boolean {
  return target instanceof HTMLInputElement || target instanceof HTMLTextAreaElement;
}

/** A modal dialog owns the keyboard: Space must press its button, not play the Scene behind it. */
function inDialog(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('dialog[open]') !== null;
}

/** Publishes the footer's height as --foot, so panels and notes end above it. */
export function followFooterHeight(footer: HTMLElement): void {
  let published = -1;
  const publish = () => {
    const px = Math.round(footer.getBoundingClientRect().height);
    if (px === published) return;
    published = px;
    document.documentElement.style.setProperty('--foot', `${px}px`);
  };
  new ResizeObserver(publish).observe(footer);
  publish();
}
