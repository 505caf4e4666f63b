// What a user does to a page, done from the test: dropping a file, moving the scrub.
import type { Page } from 'playwright-core';

/** Drops one file; a number for content makes a file of that many zero bytes. */
export async function dropFile(page: Page, name: string, content: string | number): Promise<void> {
  await page.evaluate(
    ([fileName, body]) => {
      const data = typeof body === 'number' ? new Uint8Array(body) : body;
      const transfer = new DataTransfer();
      transfer.items.add(new File([data], fileName));
      const fire = (type: string) =>
        document.body.dispatchEvent(
          new DragEvent(type, { dataTransfer: transfer, bubbles: true, cancelable: true }),
        );
      fire('dragenter');
      fire('dragover');
      fire('drop');
    },
    [name, content] as const,
  );
}

/** Pauses where the Scene stands and jumps to k through the scrub, as a user would. */
export async function scrubTo(page: Page, k: number): Promise<void> {
  await page.evaluate((k) => {
    const scrub = document.getElementById('scrub') as HTMLInputElement;
    scrub.value = String(k);
    scrub.dispatchEvent(new Event('input', { bubbles: true }));
  }, k);
}
