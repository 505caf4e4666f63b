// The cost of one change of position near the end of a long history, as playback makes it once
// a frame, three commits on: the alive map of the Scene's orbits, the panels' own (folder
// orbits), the models of the Units, Log and Time tabs. Playback runs on frame time capped at 50 ms a frame, so
// a history plays in its nominal time (commits x 1400 ms / speed) as long as a frame, this work
// and the drawing (scripts/bench-scene.ts) together, stays under 50 ms.
// Run: node_modules/.bin/tsx scripts/bench-playback.ts
import { performance } from 'node:perf_hooks';
import { normalise } from '../document/measurement.ts';
import { UnitStateWalker } from '../viewer/model/unit-state.ts';
import { logRows } from '../viewer/page/log/list.ts';
import { panelView } from '../viewer/page/panel-view.ts';
import { SPEEDS } from '../viewer/page/footer/speeds.ts';
import { recentModel, sofarRows } from '../viewer/page/time/tab.ts';
import { unitsModel } from '../viewer/page/units/list.ts';
import { STEP_MS } from '../viewer/scene/playback.ts';
import { largeDocument } from '../testkit/large-document.ts';

const SIZES: [commits: number, units: number][] = [
  [5_000, 600],
  [50_000, 4_000],
];
const STEPS = 40;
const TOP = SPEEDS[SPEEDS.length - 1];

const span = (ms: number) =>
  ms < 60_000 ? `${(ms / 1000).toFixed(1)} s` : `${(ms / 60_000).toFixed(1)} min`;

for (const [commits, units] of SIZES) {
  const doc = normalise(largeDocument(commits, units));
  const scene = { cxOf: () => null, beadColour: () => [0, 0, 0] as [number, number, number] };
  const times: number[] = [];
  const walker = new UnitStateWalker(doc.commits);
  const from = commits - STEPS * 3;
  // Playback reaches the end one frame at a time: the walk up to here is behind it already.
  walker.at(from);
  panelView({ k: from, commit: null, alive: new Map() }, doc, 1, scene);
  for (let i = 1; i <= STEPS; i++) {
    const k = from + i * 3;
    const start = performance.now();
    const alive = walker.at(k);
    const view = panelView({ k, commit: doc.commits[k - 1], alive }, doc, 1, scene);
    unitsModel(doc, view);
    logRows(doc, k, view.beadColour);
    recentModel(doc, view);
    sofarRows(doc, view);
    times.push(performance.now() - start);
  }
  times.sort((a, b) => a - b);
  const median = times[Math.floor(times.length / 2)];
  console.log(`playback, ${commits.toLocaleString('en-US')} commits over ${units} units`);
  console.log(
    `  one change of position: median ${median.toFixed(1)} ms, max ${times.at(-1)!.toFixed(1)} ms`,
  );
  console.log(
    `  at the top speed (${TOP}×): ${span((commits * STEP_MS) / TOP)} while a frame stays under 50 ms`,
  );
}
