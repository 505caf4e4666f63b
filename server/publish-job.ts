// A finished measurement folder becomes an added repository and the pages are written again,
// whether the engine ran on this machine or a worker sent it.
import type { MeasureJob } from './queue.ts';
import type { PublishedSite } from './published.ts';

export async function publishMeasured(
  site: PublishedSite,
  folder: string,
  { address, slug }: Pick<MeasureJob, 'address' | 'slug'>,
  log: (line: string) => void,
): Promise<{ title: string; slug: string }> {
  const added = new Date().toISOString();
  const sample = await site.library.publish(folder, {
    slug,
    repo: `${address.owner}/${address.name}`,
    url: address.url,
    added,
  });
  await site.republish();
  log(`added ${sample.repo} as /r/${slug}/`);
  return { title: sample.repo, slug };
}
