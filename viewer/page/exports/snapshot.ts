// The scene as a picture: the page's background, both canvases at the stage's own pixel size
// and the recording overlay's title block over them, so the picture says what it shows.
export interface SnapshotSetup {
  cv: HTMLCanvasElement;
  tx: HTMLCanvasElement;
  background: string;
  /** Paints the overlay in CSS pixels over a stage of the given CSS size. */
  paint(ctx: CanvasRenderingContext2D, width: number, height: number): void;
}

/** The pixel ratio of the stage: its pixels per CSS pixel. */
function ratioOf(cv: HTMLCanvasElement): number {
  const css = parseFloat(cv.style.width) || cv.clientWidth;
  return css > 0 ? cv.width / css : 1;
}

/** Draws the snapshot into a new canvas; call it inside an animation frame, where the GPU
 * canvas still holds the frame just drawn. */
export function drawSnapshot(setup: SnapshotSetup): HTMLCanvasElement | null {
  const { cv, tx } = setup;
  if (cv.width === 0 || cv.height === 0) return null;
  const out = document.createElement('canvas');
  out.width = cv.width;
  out.height = cv.height;
  const ctx = out.getContext('2d');
  if (!ctx) return null;
  ctx.fillStyle = setup.background;
  ctx.fillRect(0, 0, out.width, out.height);
  ctx.drawImage(cv, 0, 0, out.width, out.height);
  ctx.drawImage(tx, 0, 0, out.width, out.height);
  const r = ratioOf(cv);
  ctx.setTransform(r, 0, 0, r, 0, 0);
  setup.paint(ctx, out.width / r, out.height / r);
  return out;
}

/** The snapshot as PNG bytes, taken at the next frame; null when the stage has no size. */
export function snapshotPng(setup: () => SnapshotSetup): Promise<Blob | null> {
  return new Promise((resolve) => {
    requestAnimationFrame(() => {
      const canvas = drawSnapshot(setup());
      if (!canvas) return resolve(null);
      canvas.toBlob((blob) => resolve(blob), 'image/png');
    });
  });
}
