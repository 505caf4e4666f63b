import { wheelFactor, zoomAbout, type Camera } from './camera.ts';
import { Gestures } from './gestures.ts';

/** What the stage's pointer handling tells the rest of the scene. */
export interface StagePointer {
  /** Pointer position relative to the stage, in CSS px. */
  moved(x: number, y: number): void;
  left(): void;
  clicked(): void;
  /** Called at every press, before the gesture starts. */
  pressed(): void;
}

/**
 * Wires the stage's pointer, wheel and touch events to the camera; `clock` times a press against
 * its release, in ms.
 */
export function bindStage(
  stage: HTMLElement,
  cam: Camera,
  pointer: StagePointer,
  clock: () => number,
): Gestures {
  const style = stage.style;
  const box = () => {
    const r = stage.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  };
  const gestures = new Gestures(cam, box, (cursor) => {
    style.cursor = cursor;
  });
  style.cursor = 'grab';
  style.touchAction = 'none';
  style.userSelect = 'none';
  style.setProperty('-webkit-user-select', 'none');
  style.setProperty('-webkit-touch-callout', 'none');
  const stopTouch = (e: TouchEvent) => e.preventDefault();
  stage.addEventListener('touchstart', stopTouch, { passive: false });
  stage.addEventListener('touchmove', stopTouch, { passive: false });
  stage.addEventListener('contextmenu', (e) => e.preventDefault());

  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      const b = box();
      zoomAbout(
        cam,
        wheelFactor(e.deltaY),
        e.clientX - b.left,
        e.clientY - b.top,
        b.width,
        b.height,
      );
    },
    { passive: false },
  );
  stage.addEventListener('pointerdown', (e) => {
    try {
      stage.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic or already released pointer cannot be captured; the gesture still works.
    }
    pointer.pressed();
    gestures.down(e.pointerId, e.clientX, e.clientY, e.button, e.shiftKey, clock());
  });
  stage.addEventListener('pointermove', (e) => {
    const b = box();
    pointer.moved(e.clientX - b.left, e.clientY - b.top);
    gestures.move(e.pointerId, e.clientX, e.clientY);
  });
  const release = (e: PointerEvent, cancel: boolean) => {
    if (gestures.up(e.pointerId, e.clientX, e.clientY, clock(), cancel)) {
      pointer.clicked();
    }
  };
  stage.addEventListener('pointerup', (e) => release(e, false));
  stage.addEventListener('pointercancel', (e) => release(e, true));
  stage.addEventListener('pointerleave', () => pointer.left());
  return gestures;
}
