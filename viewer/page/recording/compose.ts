// One picture of the stage as a recording shows it: the page's background, the GPU drawing and the
// text overlay stretched over it, and the recording overlay on top.

/** What a composed picture is made of. */
export interface CompositeSources {
  cv: HTMLCanvasElement;
  tx: HTMLCanvasElement;
  /** The page's background, read for each picture: the scene behind it follows the theme. */
  background(): string;
  /** Paints the recording overlay, laid out in CSS pixels of the given size. */
  paint(ctx: CanvasRenderingContext2D, width: number, height: number): void;
}

/**
 * Composes onto `ctx`, `width` by `height` pixels; `scale` is how many of those pixels one CSS
 * pixel of the overlay takes.
 */
export function composeFrame(
  ctx: CanvasRenderingContext2D,
  sources: CompositeSources,
  width: number,
  height: number,
  scale: number,
): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.fillStyle = sources.background();
  ctx.fillRect(0, 0, width, height);
  ctx.drawImage(sources.cv, 0, 0, width, height);
  ctx.drawImage(sources.tx, 0, 0, width, height);
  ctx.setTransform(scale, 0, 0, scale, 0, 0);
  sources.paint(ctx, width / scale, height / scale);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
}

/** An off-screen canvas placed far out of view, for composing into. */
export function makeComposite(): HTMLCanvasElement {
  const composite = document.createElement('canvas');
  composite.setAttribute('aria-hidden', 'true');
  Object.assign(composite.style, {
    position: 'fixed',
    left: '-20000px',
    top: '0',
    pointerEvents: 'none',
  });
  document.body.append(composite);
  return composite;
}

/** The page's background colour, white when it has none. */
export function pageBackground(): string {
  const colour = getComputedStyle(document.body).backgroundColor;
  return !colour || colour === 'transparent' || colour === 'rgba(0, 0, 0, 0)' ? '#ffffff' : colour;
}
