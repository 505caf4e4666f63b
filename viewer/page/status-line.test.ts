// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SHOUT_MS, shoutStatus, showStatus } from './status-line.ts';

describe('the status line', () => {
  let line: HTMLElement;
  beforeEach(() => {
    vi.useFakeTimers();
    line = document.createElement('span');
  });
  afterEach(() => vi.useRealTimers());

  it('keeps an outcome over playback, then shows where playback got to', () => {
    showStatus(line, 'commit 3');
    shoutStatus(line, 'Saved recorded.webm');
    showStatus(line, 'commit 4');
    showStatus(line, 'commit 5');
    expect(line.textContent).toBe('Saved recorded.webm');
    expect(line.classList.contains('shout')).toBe(true);
    vi.advanceTimersByTime(SHOUT_MS);
    expect(line.textContent).toBe('commit 5');
    expect(line.classList.contains('shout')).toBe(false);
    showStatus(line, 'commit 6');
    expect(line.textContent).toBe('commit 6');
  });

  it('keeps the last outcome when nothing moved meanwhile, and a new one restarts the time', () => {
    shoutStatus(line, 'Saved a.png');
    vi.advanceTimersByTime(SHOUT_MS - 1);
    shoutStatus(line, 'Saved b.png');
    vi.advanceTimersByTime(SHOUT_MS - 1);
    expect(line.classList.contains('shout')).toBe(true);
    vi.advanceTimersByTime(1);
    expect(line.textContent).toBe('Saved b.png');
    expect(line.classList.contains('shout')).toBe(false);
  });
});
