// A destructive button that asks once more: the first click arms it ("Remove?") for a few
// seconds, a click while armed acts. Used by the site's samples and the app's kept list.

export const ARM_MS = 4000;

export function wireTwoClick(button: HTMLButtonElement, act: () => void | Promise<void>): void {
  let armed: ReturnType<typeof setTimeout> | undefined;
  button.addEventListener('click', (e) => {
    e.preventDefault();
    e.stopPropagation();
    if (armed === undefined) {
      button.classList.add('armed');
      button.textContent = 'Remove?';
      armed = setTimeout(() => {
        armed = undefined;
        button.classList.remove('armed');
        button.textContent = 'Remove';
      }, ARM_MS);
      return;
    }
    clearTimeout(armed);
    armed = undefined;
    void act();
  });
}
