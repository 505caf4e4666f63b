// The engine's summary judges as the Code tab does: for the same document and the same records
// the page build writes, every judged row has the same label and level on both sides.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { normalise, type Measurement } from '../../document/measurement.ts';
import { codeTabModel } from '../../viewer/page/code-tab/tab.ts';
import { parseControls } from '../../viewer/lib/controls/record.ts';
import { PILL } from '../../viewer/page/code-tab/levels.ts';
import { largeDocument } from '../../testkit/large-document.ts';
import { loadSamples } from '../../site/corpus-files.ts';
import { corpusReference } from '../../site/render.ts';

const SUMMARISE = `
import json, sys
sys.path.insert(0, "engine")
from tessaly_engine.summary import summarise
reference = json.load(open(sys.argv[1]))
for path in sys.argv[2:]:
    print(json.dumps(summarise(json.load(open(path)), reference)))
`;

interface EngineSummary {
  judged: { label: string; level: string | null; shown: string }[];
  tree: { shown: string };
}

/** The same document with its complexity written out in full, every triple at every commit. */
function fullForm(doc: Measurement): Measurement {
  const timeline = normalise(doc).complexity;
  const complexity = Array.from({ length: timeline.length }, (_, i) => {
    const entry: Record<string, number[]> = {};
    for (let u = 0; u < doc.units.length; u++) {
      const triple = timeline.tripleAt(u, i);
      if (triple) entry[u] = [...triple];
    }
    return entry;
  });
  return { ...doc, complexity, complexity_as_changes: false } as Measurement;
}

function pageLevels(doc: Measurement, controls: string) {
  const sections = codeTabModel(normalise(doc), parseControls(controls));
  const rows = sections.flatMap((s) => s.rows);
  return {
    judged: rows.flatMap((r) =>
      r.kind === 'judged'
        ? [{ label: r.label, level: r.level ? PILL[r.level] : null, shown: r.value }]
        : [],
    ),
    glance: rows.find((r) => r.kind === 'glance')?.value,
  };
}

describe('the engine summary and the Code tab', () => {
  it('give every judged row the same level, for the corpus and for a long history', () => {
    const samples = loadSamples('assets/corpus', () => {});
    const reference = corpusReference(samples);
    const dir = mkdtempSync(join(tmpdir(), 'tessaly-summary-'));
    writeFileSync(join(dir, 'reference.json'), reference);
    const docs: [string, Measurement][] = [
      ...samples.map((s) => [s.slug, s.doc] as [string, Measurement]),
      ['full form', fullForm(samples[0].doc)],
      ['3,000 commits', largeDocument(3000, 60)],
    ];
    const paths = docs.map(([, doc], i) => {
      const path = join(dir, `${i}.json`);
      writeFileSync(path, JSON.stringify(doc));
      return path;
    });
    const out = execFileSync('/usr/bin/python3', [
      '-c',
      SUMMARISE,
      join(dir, 'reference.json'),
      ...paths,
    ])
      .toString()
      .trim()
      .split('\n')
      .map((line) => JSON.parse(line) as EngineSummary);
    const controls = JSON.stringify(JSON.parse(reference).controls);
    docs.forEach(([name, doc], i) => {
      const page = pageLevels(doc, controls);
      const engine = out[i].judged.map((r) => ({ label: r.label, level: r.level, shown: r.shown }));
      expect(engine, name).toEqual(page.judged);
      expect(out[i].tree.shown, name).toBe(page.glance);
    });
    // The long history is cut to the controls' window: a row past their end is not judged.
    const long = out[out.length - 1].judged;
    expect(long.find((r) => r.label === 'Files over the limit')?.level).toBeNull();
    expect(long.some((r) => r.label.startsWith('Files over the limit at commit'))).toBe(true);
  });
});
