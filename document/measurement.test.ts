// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { isAcceptable, normalise, parseDocument } from './measurement.ts';
import { spelledOut } from './testing.ts';
import type { Measurement } from './types.ts';

const minimal = {
  repo: 'owner/repo',
  units: [],
  areas: [{ name: 'core' }],
  commits: [{ h: 'abcdef0' }],
  complexity: [],
  signature: {},
  correction: {},
  quality: {},
  validation: {},
};

function without(key: string): Record<string, unknown> {
  return Object.fromEntries(Object.entries(minimal).filter(([name]) => name !== key));
}

describe('isAcceptable', () => {
  it('accepts the smallest shape, including an empty units array', () => {
    expect(isAcceptable(minimal)).toBe(true);
  });

  it.each([
    ['null', null],
    ['an array', [minimal]],
    ['no repo', without('repo')],
    ['a numeric repo', { ...minimal, repo: 7 }],
    ['empty commits', { ...minimal, commits: [] }],
    ['empty areas', { ...minimal, areas: [] }],
    ['no area with a name', { ...minimal, areas: [{ name: 3 }, 'core'] }],
    ['a commit that is not a record', { ...minimal, commits: [{ h: 'a' }, null] }],
    ['commits of numbers', { ...minimal, commits: [1, 2] }],
    ['units not an array', { ...minimal, units: {} }],
    ['complexity not an array', { ...minimal, complexity: {} }],
    ['missing validation', without('validation')],
    ['null signature', { ...minimal, signature: null }],
    ['quality 0', { ...minimal, quality: 0 }],
    ['quality empty string', { ...minimal, quality: '' }],
    ['correction false', { ...minimal, correction: false }],
  ])('refuses %s', (_, value) => {
    expect(isAcceptable(value)).toBe(false);
  });
});

describe('parseDocument', () => {
  const json = JSON.stringify(minimal);
  const page = (body: string) => `<!doctype html><html><body>${body}</body></html>`;

  it('reads JSON text with surrounding white space', () => {
    expect(parseDocument(`\n  ${json}\n`)?.repo).toBe('owner/repo');
  });

  it.each([
    ['not JSON', '{repo:'],
    ['the JSON null', 'null'],
    ['JSON failing acceptance', JSON.stringify({ ...minimal, commits: [] })],
  ])('gives null for %s', (_, text) => {
    expect(parseDocument(text)).toBeNull();
  });

  it('reads the doc element of an HTML page even after leading white space', () => {
    const html = page(`<script id="doc" type="application/json">\n${json}\n</script>`);
    expect(parseDocument(`\n\t ${html}`)?.repo).toBe('owner/repo');
  });

  it.each([
    ['no doc element', page('<p>hello</p>')],
    ['an empty doc element', page('<script id="doc" type="application/json">  </script>')],
  ])('refuses an HTML page with %s', (_, html) => {
    expect(parseDocument(html)).toBeNull();
  });

  it('takes a function as the HTML reader', () => {
    const seen: string[] = [];
    const reader = (html: string) => {
      seen.push(html);
      return html.includes('id="doc"') ? ` ${json} ` : null;
    };
    expect(parseDocument('<p id="doc"></p>', reader)?.repo).toBe('owner/repo');
    expect(parseDocument('<p></p>', reader)).toBeNull();
    expect(seen).toEqual(['<p id="doc"></p>', '<p></p>']);
  });
});

function withCommitsAndUnits(commits: number, units: number) {
  return {
    commits: Array.from({ length: commits }, () => ({ h: 'abcdef0', changes: [] })),
    units: Array.from({ length: units }, (_, u) => ({ id: `f${u}`, area: 'core' })),
  } as unknown as Pick<Measurement, 'commits' | 'units'>;
}

describe('normalise', () => {
  const base = {
    ...minimal,
    areas: [
      { name: 'core', color: '#9AA0A6' },
      { name: 'tests', color: '#5a9a5c' },
      { name: 'tooling', color: '#9AA0A6' },
    ],
  } as unknown as Measurement;

  it('replaces the old tooling colour in any letter case, on the tooling area only', () => {
    const doc = normalise(base);
    expect(doc.areas.map((area) => area.color)).toEqual(['#9AA0A6', '#5a9a5c', '#8c6f58']);
    expect(
      normalise({ ...base, areas: [{ ...base.areas[2], color: '#9aa0a6' }] }).areas[0].color,
    ).toBe('#8c6f58');
  });

  it('rebuilds change form into full form, null removing a triple from that commit on', () => {
    const input: Measurement = {
      ...base,
      ...withCommitsAndUnits(4, 18),
      complexity_as_changes: true,
      complexity: [{ '3': [2, 1.5, 0], '17': [9, 4, 1] }, {}, { '17': null, '3': [4, 2, 0] }, {}],
    };
    const snapshot = structuredClone(input);
    const doc = normalise(input);
    expect(spelledOut(doc.complexity, 18)).toEqual([
      { '3': [2, 1.5, 0], '17': [9, 4, 1] },
      { '3': [2, 1.5, 0], '17': [9, 4, 1] },
      { '3': [4, 2, 0] },
      { '3': [4, 2, 0] },
    ]);
    expect(doc.complexity_as_changes).toBe(false);
    expect(input).toEqual(snapshot);
  });

  it('keeps full form as it is and turns absent complexity into an empty list', () => {
    const sized = { ...base, ...withCommitsAndUnits(2, 2) };
    const full: Measurement = { ...sized, complexity: [{ '1': [1, 1, 0] }, {}] };
    expect(spelledOut(normalise(full).complexity, 2)).toEqual([{ '1': [1, 1, 0] }, {}]);
    const absent = { ...sized, complexity: undefined } as unknown as Measurement;
    expect(spelledOut(normalise(absent).complexity, 2)).toEqual([{}, {}]);
    expect(normalise(absent).complexity_as_changes).toBe(false);
  });
});
