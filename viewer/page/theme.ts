// The theme button. The first choice is made before the first paint by theme-boot.ts.
import { KEYS, writeKey } from './storage.ts';

export function wireThemeButton(button: HTMLElement, refresh: () => void): void {
  button.addEventListener('click', () => {
    const dark = document.documentElement.classList.toggle('dark');
    writeKey(KEYS.theme, dark ? 'dark' : 'light');
    refresh();
  });
}
