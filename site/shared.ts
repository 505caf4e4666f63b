// Where the shared material lies (the corpus bundles and the test histories): ../shared beside
// the checkout, or TESSALY_SHARED.
import { resolve } from 'node:path';

export function sharedDir(): string {
  return resolve(process.env.TESSALY_SHARED || '../shared');
}
