// The recording's fixed choices and the texts and sizes derived from them.

/** Video types in order of preference; the first one the recorder supports is used. */
export const VIDEO_TYPES = [
  'video/mp4;codecs=avc1.42E01E',
  'video/mp4',
  'video/webm;codecs=vp9',
  'video/webm;codecs=vp8',
  'video/webm',
] as const;

export const CAPTURE_FPS = 60;
export const VIDEO_BITS_PER_SECOND = 12_000_000;
export const SLICE_MS = 500;
export const TICK_MS = 250;
export const LONGEST_SIDE = 1440;
export const LINK_LIFETIME_MS = 20_000;

export const NOTHING_RECORDED = 'Nothing was recorded: this browser produced no frames.';
export const RECORD_TITLE = (ext: string): string =>
  `Record the axis and the orbits to a .${ext} file. Orbiting and zooming while it runs are recorded too. The side panels are outside the canvas, so they stay out of the file.`;
export const NO_RECORDER_TITLE = 'This browser cannot record a canvas (no MediaRecorder)';

export function extensionOf(type: string): 'mp4' | 'webm' {
  return type.startsWith('video/mp4') ? 'mp4' : 'webm';
}

/** The first supported type, or null when there is none (or no recorder at all). */
export function chooseType(isSupported: ((type: string) => boolean) | null): string | null {
  if (!isSupported) return null;
  return VIDEO_TYPES.find((type) => isSupported(type)) ?? null;
}

/** Elapsed time as minutes, a colon and seconds padded to two digits: "0:07", "1:15". */
export function elapsedLabel(seconds: number): string {
  const whole = Math.max(0, Math.floor(seconds));
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

export interface RecordingResult {
  name: string;
  type: string;
  bytes: number;
  seconds: number;
  /** Frames the encoder could not read and left out. */
  dropped?: number;
}

/** A file's size: whole kB below 1 MB ("0.0 MB" says nothing of a short file), else MB. */
export function sizeText(bytes: number): string {
  const mib = 1048576;
  if (bytes < mib) return `${Math.max(1, Math.round(bytes / 1024))} kB`;
  return `${(bytes / mib).toFixed(1)} MB`;
}

/** "Saved tessaly-demo.webm · video/webm · 12.4 s · 8.1 MB". */
export function savedStatus({ name, type, bytes, seconds, dropped = 0 }: RecordingResult): string {
  const plainType = type.split(';')[0];
  const saved = `Saved ${name} · ${plainType} · ${seconds.toFixed(1)} s · ${sizeText(bytes)}`;
  if (dropped <= 0) return saved;
  return `${saved} · ${dropped} ${dropped === 1 ? 'frame' : 'frames'} could not be read`;
}

/** The composite's pixel size: the GPU canvas's, scaled down so its long side is at most 1440. */
export function compositeSize(width: number, height: number): { width: number; height: number } {
  const s = Math.min(1, LONGEST_SIDE / Math.max(width, height, 1));
  return { width: Math.round(width * s), height: Math.round(height * s) };
}

/**
 * How many composite pixels one CSS pixel of the GPU canvas takes: the overlay is laid out in
 * CSS pixels. The canvas's CSS width is its style width, else its pixel width, else the
 * composite's width.
 */
export function overlayFactor(
  compositeWidth: number,
  styleWidth: string,
  pixelWidth: number,
): number {
  const css = parseFloat(styleWidth);
  const width = css > 0 ? css : pixelWidth > 0 ? pixelWidth : compositeWidth;
  return compositeWidth / width;
}
