// Folding a document's units into at most `cap` orbits, opening the heaviest folders first.
import { ComplexityTimeline } from '../../document/complexity.ts';
import type {
  Change,
  Commit,
  MergedState,
  NormalisedMeasurement,
  Triple,
} from '../../document/types.ts';
import { roundHalfUp, roundOneDecimal } from './rounding.ts';

export interface Orbit {
  /** A file's path; a folder's path and "/"; either followed by " (other files)" for a rest. */
  id: string;
  area: string;
  /** Document units the orbit stands for. */
  files: number[];
  /** null for a single file; the folder path ("" for the area's top level) otherwise. */
  folder: string | null;
}

export interface Grouping {
  doc: NormalisedMeasurement;
  orbits: Orbit[];
  /** Orbit index of every document unit. */
  orbitOf: number[];
  /** Orbits standing for a folder (rest orbits included). */
  grouped: number;
}

interface FolderNode {
  path: string;
  children: FolderNode[];
  byName: Map<string, FolderNode>;
  files: number[];
  weight: number;
  count: number;
}

type Item =
  | { type: 'file'; file: number; area: string }
  | { type: 'folder'; node: FolderNode; area: string }
  | { type: 'rest'; node: FolderNode; rest: Item[]; area: string };

type FolderItem = Extract<Item, { type: 'folder' }>;

/** The key that opens an orbit's folder ("core:src/util", "tooling:"); null for a single file. */
export function folderKey(orbit: Pick<Orbit, 'area' | 'folder'>): string | null {
  return orbit.folder === null ? null : `${orbit.area}:${orbit.folder}`;
}

function node(path: string): FolderNode {
  return { path, children: [], byName: new Map(), files: [], weight: 0, count: 0 };
}

function unitWeights(commits: readonly Commit[], nUnits: number): number[] {
  const weights = new Array<number>(nUnits).fill(0);
  for (const commit of commits) {
    for (const change of commit.changes) {
      const u = change[0];
      if (u >= 0 && u < nUnits) weights[u] += change[1] + change[2];
    }
  }
  return weights;
}

function buildTrees(doc: NormalisedMeasurement, weights: readonly number[]) {
  const trees = new Map<string, FolderNode>();
  doc.units.forEach((unit, u) => {
    let root = trees.get(unit.area);
    if (!root) {
      root = node('');
      trees.set(unit.area, root);
    }
    let at: FolderNode = root;
    const folders = unit.id.split('/').slice(0, -1);
    at.weight += weights[u];
    at.count += 1;
    for (const name of folders) {
      let child: FolderNode | undefined = at.byName.get(name);
      if (!child) {
        child = node(at.path === '' ? name : `${at.path}/${name}`);
        at.byName.set(name, child);
        at.children.push(child);
      }
      child.weight += weights[u];
      child.count += 1;
      at = child;
    }
    at.files.push(u);
  });
  return trees;
}

function unitsBelow(from: FolderNode, out: number[] = []): number[] {
  out.push(...from.files);
  for (const child of from.children) unitsBelow(child, out);
  return out;
}

function makeItem(from: FolderNode, area: string): Item {
  let at = from;
  while (at.files.length === 0 && at.children.length === 1) at = at.children[0];
  if (at.count === 1) return { type: 'file', file: unitsBelow(at)[0], area };
  return { type: 'folder', node: at, area };
}

function childrenOf(item: FolderItem): Item[] {
  return [
    ...item.node.children.map((child) => makeItem(child, item.area)),
    ...item.node.files.map((file): Item => ({ type: 'file', file, area: item.area })),
  ];
}

function childCount(item: FolderItem): number {
  return item.node.children.length + item.node.files.length;
}

function itemWeight(item: Item, weights: readonly number[]): number {
  return item.type === 'file' ? weights[item.file] : item.node.weight;
}

/** Index of the heaviest folder item passing the test; the earliest on equal weights. */
function heaviestFolder(items: readonly Item[], fits: (item: FolderItem) => boolean) {
  let best = -1;
  for (let i = 0; i < items.length; i++) {
    const item = items[i];
    if (item.type !== 'folder' || !fits(item)) continue;
    if (best < 0 || item.node.weight > (items[best] as FolderItem).node.weight) {
      best = i;
    }
  }
  return best;
}

function expand(items: Item[], cap: number, weights: readonly number[]): void {
  for (;;) {
    const i = heaviestFolder(items, (item) => items.length - 1 + childCount(item) <= cap);
    if (i < 0) break;
    items.splice(i, 1, ...childrenOf(items[i] as FolderItem));
  }
  const free = cap - items.length;
  if (free < 1) return;
  const i = heaviestFolder(items, () => true);
  if (i < 0) return;
  const item = items[i] as FolderItem;
  // Array.prototype.sort is stable, so equal weights keep their child order.
  const children = childrenOf(item).sort((a, b) => itemWeight(b, weights) - itemWeight(a, weights));
  const rest: Item = { type: 'rest', node: item.node, rest: children.slice(free), area: item.area };
  items.splice(i, 1, ...children.slice(0, free), rest);
}

function openedFolders(opened: Iterable<string>): Map<string, string[]> {
  const byArea = new Map<string, string[]>();
  for (const key of opened) {
    const colon = key.indexOf(':');
    if (colon < 0) continue;
    const area = key.slice(0, colon);
    const folders = byArea.get(area) ?? [];
    folders.push(key.slice(colon + 1));
    byArea.set(area, folders);
  }
  return byArea;
}

function unfoldOpened(items: Item[], opened: Iterable<string>): void {
  const byArea = openedFolders(opened);
  if (byArea.size === 0) return;
  const isOpened = (item: Item) => {
    if (item.type === 'file') return false;
    const folders = byArea.get(item.area);
    if (!folders) return false;
    const path = item.node.path;
    return (
      path === '' || folders.some((folder) => folder === path || folder.startsWith(`${path}/`))
    );
  };
  for (;;) {
    const i = items.findIndex(isOpened);
    if (i < 0) return;
    const item = items[i];
    items.splice(i, 1, ...(item.type === 'rest' ? item.rest : childrenOf(item as FolderItem)));
  }
}

function folderId(item: { node: FolderNode; area: string }): string {
  return item.node.path === '' ? `${item.area}/` : `${item.node.path}/`;
}

function orbitOfItem(item: Item, doc: NormalisedMeasurement): Orbit {
  switch (item.type) {
    case 'file':
      return { id: doc.units[item.file].id, area: item.area, files: [item.file], folder: null };
    case 'folder':
      return {
        id: folderId(item),
        area: item.area,
        files: unitsBelow(item.node),
        folder: item.node.path,
      };
    case 'rest':
      return {
        id: `${folderId(item)} (other files)`,
        area: item.area,
        files: item.rest.flatMap((child) =>
          child.type === 'file' ? [child.file] : unitsBelow(child.node),
        ),
        folder: item.node.path,
      };
  }
}

function identity(doc: NormalisedMeasurement): Grouping {
  return {
    doc,
    orbits: doc.units.map((unit, u) => ({
      id: unit.id,
      area: unit.area,
      files: [u],
      folder: null,
    })),
    orbitOf: doc.units.map((_, u) => u),
    grouped: 0,
  };
}

/** The running sums that carry units' lengths and a commit's changes over to their orbits. */
interface OrbitSums {
  orbitOf: readonly number[];
  /** Each unit's length as last given, so a new one moves its orbit by the difference. */
  lastTot: Float64Array;
  running: Float64Array;
  // Per-commit sums, reset through the list of orbits the commit touched.
  adds: Float64Array;
  dels: Float64Array;
  seenIn: Int32Array;
  touched: number[];
}

function orbitSums(orbitOf: readonly number[], nOrbits: number): OrbitSums {
  return {
    orbitOf,
    lastTot: new Float64Array(orbitOf.length),
    running: new Float64Array(nOrbits),
    adds: new Float64Array(nOrbits),
    dels: new Float64Array(nOrbits),
    seenIn: new Int32Array(nOrbits).fill(-1),
    touched: [],
  };
}

function orbitOfUnit({ orbitOf }: OrbitSums, u: number): number {
  return u >= 0 && u < orbitOf.length ? orbitOf[u] : -1;
}

/** Moves the orbit of unit u to the unit's new length; the orbit, or -1 for a stray unit. */
function setLength(sums: OrbitSums, u: number, tot: number): number {
  const o = orbitOfUnit(sums, u);
  if (o < 0) return -1;
  sums.running[o] += tot - sums.lastTot[u];
  sums.lastTot[u] = tot;
  return o;
}

/** What merges left moves the orbits' lengths; the orbits it moved. */
function applyMerged(sums: OrbitSums, commit: Commit): number[] {
  const moved: number[] = [];
  for (const [u, tot] of commit.merged ?? []) {
    const o = setLength(sums, u, tot);
    if (o >= 0 && !moved.includes(o)) moved.push(o);
  }
  return moved;
}

/** Commit i's own changes, summed per orbit in the order the orbits are first touched. */
function applyChanges(sums: OrbitSums, commit: Commit, i: number): Change[] {
  const { adds, dels, seenIn, touched, running } = sums;
  touched.length = 0;
  const source = commit.changes;
  for (let c = 0; c < source.length; c++) {
    const change = source[c];
    const o = setLength(sums, change[0], change[3]);
    if (o < 0) continue;
    if (seenIn[o] !== i) {
      seenIn[o] = i;
      adds[o] = 0;
      dels[o] = 0;
      touched.push(o);
    }
    adds[o] += change[1];
    dels[o] += change[2];
  }
  const changes = new Array<Change>(touched.length);
  for (let t = 0; t < touched.length; t++) {
    const o = touched[t];
    changes[t] = [o, adds[o], dels[o], Math.max(0, roundHalfUp(running[o]))];
  }
  return changes;
}

function groupCommits(
  commits: readonly Commit[],
  orbitOf: readonly number[],
  nOrbits: number,
): Commit[] {
  const sums = orbitSums(orbitOf, nOrbits);
  const grouped = new Array<Commit>(commits.length);
  for (let i = 0; i < commits.length; i++) {
    const commit = commits[i];
    // What merges left moves the orbits' lengths first; an orbit the commit's own changes
    // touch gets its length in the change, the others in the grouped commit's `merged`.
    const moved = applyMerged(sums, commit);
    const changes = applyChanges(sums, commit, i);
    const merged: MergedState[] = moved
      .filter((o) => sums.seenIn[o] !== i)
      .map((o) => [o, Math.max(0, roundHalfUp(sums.running[o]))]);
    grouped[i] = groupedCommit(commit, changes, merged);
  }
  return grouped;
}

// Spelled out rather than spread: a fixed shape is several times cheaper over 20,000 commits.
function groupedCommit(commit: Commit, changes: Change[], merged: MergedState[]): Commit {
  return {
    h: commit.h,
    t: commit.t,
    s: commit.s,
    kind: commit.kind,
    files: commit.files,
    add: commit.add,
    del: commit.del,
    cos: commit.cos,
    hunks: commit.hunks,
    young: commit.young,
    tc: commit.tc,
    msg: commit.msg,
    gap: commit.gap,
    changes,
    merged: merged.length > 0 ? merged : undefined,
  };
}

/** An orbit's members that have a triple now: their count, summed means and long, peaks. */
interface Merged {
  n: number;
  means: number;
  long: number;
  /** How many members have each peak, to find the new largest when one leaves. */
  peaks: Map<number, number>;
  max: number;
}

function leave(m: Merged, triple: Triple): void {
  m.n--;
  m.means -= triple[1];
  m.long -= triple[2];
  const left = (m.peaks.get(triple[0]) ?? 1) - 1;
  if (left > 0) m.peaks.set(triple[0], left);
  else m.peaks.delete(triple[0]);
  if (m.n === 0) m.means = 0;
  if (left === 0 && triple[0] === m.max) m.max = Math.max(0, ...m.peaks.keys());
}

function join(m: Merged, triple: Triple): void {
  m.n++;
  m.means += triple[1];
  m.long += triple[2];
  m.peaks.set(triple[0], (m.peaks.get(triple[0]) ?? 0) + 1);
  m.max = m.n === 1 ? triple[0] : Math.max(m.max, triple[0]);
}

/**
 * An orbit's triple at each commit: the largest max, the mean of the means rounded to one
 * decimal, and the summed long, over its members that have a triple. Only orbits whose members
 * changed at a commit are recomputed there.
 */
function groupComplexity(
  complexity: ComplexityTimeline,
  orbitOf: readonly number[],
  orbitCount: number,
): ComplexityTimeline {
  const merged: Merged[] = Array.from({ length: orbitCount }, () => ({
    n: 0,
    means: 0,
    long: 0,
    peaks: new Map(),
    max: 0,
  }));
  const current = new Map<number, Triple>();
  return ComplexityTimeline.build(complexity.length, orbitCount, (push) => {
    let commit = -1;
    const touched = new Set<number>();
    const flush = () => {
      for (const o of touched) {
        const m = merged[o];
        push(commit, o, m.n > 0 ? [m.max, roundOneDecimal(m.means / m.n), m.long] : null);
      }
      touched.clear();
    };
    complexity.forEachChange((i, u, triple) => {
      const o = orbitOf[u] ?? -1;
      if (o < 0) return;
      if (i !== commit) {
        flush();
        commit = i;
      }
      const old = current.get(u);
      if (old) leave(merged[o], old);
      if (triple) {
        join(merged[o], triple);
        current.set(u, triple);
      } else current.delete(u);
      touched.add(o);
    });
    flush();
  });
}

/**
 * Folds the document's units into orbits: at most `cap` of them unless the areas alone are more,
 * with every folder named (or lying above one named) in `opened` unfolded regardless of the cap.
 */
export function group(
  doc: NormalisedMeasurement,
  cap: number,
  opened: Iterable<string> = [],
): Grouping {
  if (doc.units.length <= cap) return identity(doc);

  const weights = unitWeights(doc.commits, doc.units.length);
  const items: Item[] = [];
  for (const [area, root] of buildTrees(doc, weights)) items.push(makeItem(root, area));
  expand(items, cap, weights);
  unfoldOpened(items, opened);
  if (items.every((item) => item.type === 'file')) return identity(doc);

  const orbits = items.map((item) => orbitOfItem(item, doc));
  const orbitOf = new Array<number>(doc.units.length).fill(-1);
  orbits.forEach((orbit, o) => {
    for (const u of orbit.files) orbitOf[u] = o;
  });
  return {
    doc: {
      ...doc,
      units: orbits.map((orbit) => ({ id: orbit.id, area: orbit.area })),
      commits: groupCommits(doc.commits, orbitOf, orbits.length),
      complexity: groupComplexity(doc.complexity, orbitOf, orbits.length),
    },
    orbits,
    orbitOf,
    grouped: orbits.filter((orbit) => orbit.folder !== null).length,
  };
}
