// Page entry point: obtains the document, builds the Scene over it and wires every panel and
// control of the template to it.
import { normalise, readDocument } from '../../document/measurement.ts';
import type { Commit, NormalisedMeasurement } from '../../document/types.ts';
import { NoDocumentInTab, obtainPageDocument, readHeldSummary } from '../model/intake.ts';
import { folderKey, group, type Grouping } from '../model/grouping.ts';
import { complexityRamp, createScene, type CommitEvent, type Scene } from '../scene/scene.ts';
import { createCodePanel, hostCodeReader, staticCodeReader } from '../lib/code/index.ts';
import type { CodePanel, CodeReader } from '../lib/code/index.ts';
import { codeTabModel, renderCodeTab, type CodeSection } from './code-tab/tab.ts';
import { codeRows } from './code-tab/rows.ts';
import { parseComparison } from './compare/comparison.ts';
import { keptSources, loadFile, loadSource, sampleSources } from './compare/sources.ts';
import { wireCompareTab } from './compare/tab.ts';
import { compareWithControl } from './compare/chooser.ts';
import { exportBar } from './exports/bar.ts';
import { downloadSaver, hostSaver, type SaveFile } from './exports/save.ts';
import { snapshotPng } from './exports/snapshot.ts';
import { exportName } from './exports/table-text.ts';
import { parseControls } from './controls/record.ts';
import { moveNowLines } from './code-tab/curves.ts';
import { wireDropHandling } from './drop-zone.ts';
import { buildAreasList, wireAreasFilter } from './colour/areas.ts';
import { byId, h } from './dom.ts';
import { createFolders, ORBIT_CAP } from './folders/orbits.ts';
import { followFooterHeight, wireFooter, type Footer } from './footer/footer.ts';
import { counted, longDate, repoAddress, shortName } from '../lib/format.ts';
import type { HostBridge } from '../host/bridge.ts';
import { wireMeasurePanel } from './measure/panel.ts';
import { createHeldCard } from './held/card.ts';
import { wireIntro } from './intro.ts';
import { logRows, renderLog } from './log/list.ts';
import { panelView } from './panel-view.ts';
import { processSections, renderProcess } from './process/tab.ts';
import { wireLocalOffer, wireMine, wireServerPieces } from './site.ts';
import { painted, stageNote, type StageNote } from './stage-note.ts';
import { speedAt, stopOf } from './footer/speeds.ts';
import { KEYS, readKey, removeKey, writeKey } from './storage.ts';
import { wireTabs, wirePanels, type SideTabs } from './tabs.ts';
import { wireThemeButton } from './theme.ts';
import { createStrip, type Strip } from './time/strip.ts';
import { recentModel, renderRecent, renderRows, sofarRows } from './time/tab.ts';
import { renderStats, renderUnits, unitsModel } from './units/list.ts';
import { unitsRows } from './units/rows.ts';
import type { PanelView } from './types.ts';
import { wireUnitsKeys } from './units/keys.ts';
import { hostFrameSink } from './recording/export.ts';
import { wireExportDialog } from './recording/export-dialog.ts';
import {
  finishJob,
  isExportPage,
  readExportJob,
  runExportJob,
  type ExportJob,
} from './recording/export-job.ts';
import type { VideoFormat } from './recording/export-plan.ts';
import {
  hostRecorderBackend,
  mediaRecorderBackend,
  overlayState,
  pageBackground,
  shoutStatus,
  stageSources,
  themeSnapshot,
  wireRecording,
} from './recording/index.ts';
import { SHOUT_MS } from './recording/formats.ts';
import { paintOverlay } from './recording/overlay.ts';

declare global {
  interface Window {
    __TESSALY__?: HostBridge;
    tessaly?: { scene: Scene; units: NormalisedMeasurement['units'] };
  }
}

const BADGES: Record<string, string> = {
  agentic: 'agentic',
  human: 'human control',
  added: 'added',
  local: 'your file',
};

const reducedMotion = () => matchMedia('(prefers-reduced-motion: reduce)').matches;

function fillHeader(doc: NormalisedMeasurement, producer: string): void {
  const link = byId<HTMLAnchorElement>('repo-link');
  if (link) {
    link.textContent = doc.repo;
    const href = repoAddress(doc.repo);
    if (href) link.href = href;
    else link.removeAttribute('href');
  }
  const badge = byId('repo-badge');
  if (badge) {
    badge.textContent = BADGES[producer] ?? producer;
    if (producer) badge.classList.add(producer);
  }
}

function paintRamps(doc: NormalisedMeasurement): void {
  const cx = byId('cx-ramp');
  if (cx) {
    const stops = [8, 16, 24, 32, 40].map(
      (cc, i) => `rgb(${complexityRamp(cc).join(', ')}) ${i * 25}%`,
    );
    cx.style.background = `linear-gradient(to right, ${stops.join(', ')})`;
  }
  const cos = byId('cos-ramp');
  if (cos)
    cos.style.background = `linear-gradient(to right, ${doc.areas[0].color}, rgb(150, 152, 150))`;
  const first = doc.commits[0];
  const last = doc.commits[doc.commits.length - 1];
  const from = byId('strip-from');
  const to = byId('strip-to');
  if (from) from.textContent = longDate(first.t);
  if (to) to.textContent = longDate(last.t);
}

/** The tab's own document, offered in the Corpus tab outside the desktop host. */
async function offerHeldDocument(onOpenPage: boolean): Promise<void> {
  const held = await readHeldSummary();
  if (!held) return;
  const mine = byId('mine');
  if (!mine?.parentElement) return;
  const card = h(
    'div',
    { class: onOpenPage ? 'card on' : 'card' },
    h(
      'a',
      { href: '/open/' },
      h(
        'span',
        { class: 'card-t' },
        h('b', null, shortName(held.repo)),
        h('span', { class: 'badge local' }, 'your file'),
      ),
      h('span', { class: 'card-n num' }, `${counted(held.commits, 'commit')} · ${held.repo}`),
    ),
  );
  mine.parentElement.insertBefore(card, mine);
}

function chooseReader(
  producer: string,
  slug: string,
  bridge: HostBridge | undefined,
): CodeReader | null {
  if (producer !== 'local' && slug) return staticCodeReader(slug);
  if (producer === 'local' && bridge && readKey('tsy-measured', 'session')) {
    return hostCodeReader(bridge.invoke);
  }
  return null;
}

/** Hovering a row of a list puts its unit or commit in focus in the Scene; leaving clears it. */
function wireListHover(
  list: HTMLElement | null,
  attr: string,
  focus: (index: number | null) => void,
): void {
  if (!list) return;
  list.addEventListener('pointerover', (e) => {
    const row = (e.target as Element).closest<HTMLElement>(`[${attr}]`);
    focus(row ? Number(row.getAttribute(attr)) : null);
  });
  list.addEventListener('pointerleave', () => focus(null));
}

/**
 * The remembered tabs and open panels, applied before the first await so the page does not show
 * the defaults first and then slide its panels shut; the first application is not animated.
 */
function settleLayout(): { rightTabs?: SideTabs } {
  const root = document.documentElement;
  root.classList.add('settling');
  requestAnimationFrame(() => requestAnimationFrame(() => root.classList.remove('settling')));
  const left = byId('left');
  const right = byId('right');
  if (left) wireTabs(left, 'left', null);
  const rightTabs = right ? wireTabs(right, 'right', byId('stats')) : undefined;
  wirePanels({ left, right });
  return { rightTabs };
}

/** The export job's document, normalised; a file that is no measurement is refused by name. */
function jobDocument(job: ExportJob): NormalisedMeasurement {
  const read = readDocument(job.text);
  if (!read) {
    throw new Error(
      `${job.name} is not a Tessaly measurement: give the page or the JSON file that measuring wrote.`,
    );
  }
  return normalise(read.doc);
}

async function startPage(layout: { rightTabs?: SideTabs }, note: StageNote): Promise<void> {
  // 2-3. The document, normalised. A long one takes a while: the note is painted first.
  note.say('Reading the measurement…');
  await painted();
  const bridge = window.__TESSALY__;
  // The export command's page draws the document the command was given.
  const job = bridge && isExportPage(location.search) ? await readExportJob(bridge.invoke) : null;
  const doc = job ? jobDocument(job) : await obtainPageDocument();
  const fromFile = location.protocol === 'file:';

  // 4. Who made it, and under which name its choices are kept.
  const stage = byId('stage')!;
  const producer = stage.dataset.producer ?? '';
  const slugAttr = stage.dataset.slug ?? '';
  const slug = slugAttr || shortName(doc.repo);
  if (producer === 'local') document.title = `${doc.repo} · Tessaly`;
  fillHeader(doc, producer);

  // 5. The Colour tab and the strip's ends.
  const areasList = byId('areas');
  if (areasList) buildAreasList(areasList, doc.areas);
  paintRamps(doc);

  // 6. The tab's own document.
  if (!bridge) void offerHeldDocument(producer === 'local');

  // 7. Orbits and the code panel.
  let scene: Scene | undefined;
  let k = 0;
  const folders = createFolders<NormalisedMeasurement, Grouping>({
    group: (opened) => group(doc, ORBIT_CAP, opened),
    folderKey: (orbit) => folderKey(orbit) ?? '',
    setOrbits: (grouped, parent) => scene?.setOrbits(grouped, parent),
    note: noteElements(),
    files: doc.units.length,
  });
  const reader = chooseReader(producer, slugAttr, bridge);
  const codeElement = byId('code-panel');
  const codePanel: CodePanel | null =
    reader && codeElement
      ? createCodePanel(codeElement, reader, doc.commits, {
          initial: readKey(KEYS.codeWrap) === '1',
          save: (on) => writeKey(KEYS.codeWrap, on ? '1' : '0'),
        })
      : null;

  const held = createHeldCard({
    card: byId('held')!,
    stage,
    left: byId('left'),
    right: byId('right'),
    codePanelElement: codeElement,
    codePanel,
    orbitAt: (unit) => folders.current.orbits[unit],
    pin: (unit) => scene?.pin(unit),
    openFolder: (orbit) => folders.open(orbit),
    position: () => k,
    returnFocus: () => unitsKeys?.focusRow(),
  });

  const panels = {
    files: byId('files'),
    stats: byId('stats'),
    log: byId('log'),
    recent: byId('recent'),
    sofar: byId('sofar'),
  };
  const orbitOfUnit = (u: number | null) =>
    u === null ? null : (folders.current.orbitOf[u] ?? null);
  const unitsKeys = panels.files
    ? wireUnitsKeys(panels.files, {
        pin: (u) => scene?.pin(orbitOfUnit(u)),
        isPinned: (u) => held.pinned() !== null && held.pinned() === orbitOfUnit(u),
        focus: (u) => scene?.hoverUnit(orbitOfUnit(u)),
      })
    : null;
  // Made once the Scene exists; commit changes before that have nothing to move.
  const ui: { footer?: Footer; strip?: Strip; rightTabs?: SideTabs } = {};
  const save: SaveFile = bridge ? hostSaver(bridge.invoke) : downloadSaver;
  let lastView: PanelView | null = null;
  // Made once and moved back under the list at every rebuild, so what it said stays.
  const unitsBar = exportBar({
    what: 'the Units list',
    name: () => exportName(slug, `units-${k}`, 'csv'),
    rows: () => (lastView ? unitsRows(doc, lastView) : []),
    save,
  });

  const onCommit = (event: CommitEvent) => {
    if (!scene) return;
    k = event.k;
    codePanel?.at(k);
    const view = panelView(event, doc, folders.current.grouped, scene);
    lastView = view;
    const units = unitsModel(doc, view);
    if (unitsKeys) {
      unitsKeys.rebuild(() => panels.files!.replaceChildren(renderUnits(units), unitsBar));
    }
    panels.stats?.replaceChildren(renderStats(units));
    panels.log?.replaceChildren(renderLog(logRows(doc, k, view.beadColour)));
    panels.recent?.replaceChildren(renderRecent(recentModel(doc, view)));
    panels.sofar?.replaceChildren(renderRows(sofarRows(doc, view)));
    ui.strip?.setK(k);
    moveNowLines(document, k, doc.commits.length);
    ui.footer?.show(k);
    if (ui.rightTabs?.active() === 'files') {
      panels.files?.querySelector('.f.hot')?.scrollIntoView({
        block: 'center',
        behavior: reducedMotion() ? 'auto' : 'smooth',
      });
    }
  };

  // 8. The Scene; without WebGL2 the set-up stops here.
  const cv = byId<HTMLCanvasElement>('cv')!;
  const tx = byId<HTMLCanvasElement>('tx')!;
  try {
    scene = createScene(cv, tx, stage, folders.current.doc, onCommit, (info) => held.report(info));
  } catch (err) {
    const tl = byId('tl');
    if (tl && err instanceof Error) tl.textContent = err.message;
    throw err;
  }
  const s = scene;
  window.tessaly = { scene: s, units: doc.units };
  keepClearOfPanels(s);

  // 9. The orbit note.
  folders.showNote();

  // 10. The strip, the start of playback, the fixed tabs and the scrub's range.
  const footer = wireFooter(s, doc.commits, footerElements(), () => k);
  ui.footer = footer;
  ui.strip = createStrip(
    doc,
    (c) => s.beadColour(c as Commit),
    (n) => footer.jump(n),
  );
  byId('stripholder')?.replaceChildren(ui.strip.element);
  const codeTab = byId('code');
  const controls = parseControls(codeTab?.dataset.controls);
  const sections: CodeSection[] = codeTabModel(doc, controls);
  codeTab?.replaceChildren(
    renderCodeTab(sections),
    exportBar({
      what: 'the Code tab rows',
      name: () => exportName(slug, 'code', 'csv'),
      rows: () => codeRows(sections),
      save,
    }),
  );
  wireCompare({ doc, sections, controls, save, slug, bridge, fromFile });
  s.start();
  note.remove();
  byId('process')?.replaceChildren(renderProcess(processSections(doc.signature, doc.coverage)));
  const scrub = byId<HTMLInputElement>('scrub');
  if (scrub) scrub.max = String(s.N);
  // A measurement just brought up to date opens where its new commits are.
  if (readKey(KEYS.openAtEnd, 'session')) {
    removeKey(KEYS.openAtEnd, 'session');
    footer.jump(s.N);
  }

  // 11. Lists, footer height, site pieces, filter, intro and theme (tabs and panels
  // were settled before the document was read).
  ui.rightTabs = layout.rightTabs;
  wireListHover(panels.files, 'data-u', (u) => s.hoverUnit(orbitOfUnit(u)));
  wireListHover(panels.log, 'data-c', (c) => s.hoverCommit(c));
  const foot = byId('foot');
  if (foot) followFooterHeight(foot);

  if (!bridge) {
    const site = {
      fromFile,
      origin: location.origin,
      go: (p: string) => location.assign(p),
      fetch: fetch.bind(window),
    };
    wireMine(site);
    void wireServerPieces(site);
  }
  const snap = byId<HTMLButtonElement>('snap');
  if (snap) wireSnapshot(snap, { cv, tx, doc, slug, save, position: () => k });
  if (bridge) {
    const exporting = {
      film: s.film,
      sources: stageSources(cv, tx, doc, () => k),
      sink: (format: VideoFormat, fps: number) =>
        hostFrameSink(bridge.invoke, fetch.bind(window), format, fps),
      now: () => performance.now(),
    };
    if (job) void runExportJob(job, { ...exporting, commits: s.N, invoke: bridge.invoke });
    const exportButton = byId<HTMLButtonElement>('export-video');
    const exportDialog = byId<HTMLDialogElement>('export-dialog');
    if (exportButton && exportDialog) {
      wireExportDialog({
        ...exporting,
        button: exportButton,
        dialog: exportDialog,
        slug,
        commits: s.N,
        position: () => k,
        // The slider's value is a stop; the speed is what it stands for.
        speed: () => speedAt(Number(byId<HTMLInputElement>('speed')?.value ?? stopOf(1))),
        setup: exporting,
        onDone: (text) => shoutStatus(byId('statusline'), text),
      });
    }
  }
  const rec = byId<HTMLButtonElement>('rec');
  if (rec) {
    wireRecording({
      button: rec,
      label: byId('reclabel'),
      statusline: byId('statusline'),
      cv,
      tx,
      slug,
      doc,
      position: () => k,
      play: () => footer.play(),
      // The host's web view has a recorder that makes no file: the host encodes instead.
      backend: bridge
        ? hostRecorderBackend(bridge.invoke, fetch.bind(window))
        : mediaRecorderBackend(),
    });
  }
  if (areasList)
    wireAreasFilter(areasList, byId('areas-count'), byId('areas-all'), slug, (names) =>
      s.setHidden(names),
    );
  const intro = byId<HTMLDialogElement>('intro');
  if (intro) wireIntro(intro, byId('what'));
  if (!bridge)
    wireLocalOffer(byId<HTMLDialogElement>('local-offer'), byId('get-app'), producer === 'local');
  const theme = byId('theme');
  if (theme) {
    wireThemeButton(theme, () => {
      s.refreshTheme();
      ui.strip?.redraw();
    });
  }
}

/** The Compare tab over the open document, with the chooser of a second measurement. */
function wireCompare(o: {
  doc: NormalisedMeasurement;
  sections: CodeSection[];
  controls: ReturnType<typeof parseControls>;
  save: SaveFile;
  slug: string;
  bridge: HostBridge | undefined;
  fromFile: boolean;
}): void {
  const root = byId('compare');
  const ref = parseComparison(root?.dataset.compare);
  if (!root || !ref) return;
  const invoke = o.bridge?.invoke;
  const chooser = compareWithControl({
    // A page opened from disk cannot fetch the samples' pages.
    samples: o.fromFile ? [] : sampleSources(document),
    kept: () => (invoke ? keptSources(invoke) : Promise.resolve([])),
    load: (id) => loadSource(id, { fetch: fetch.bind(window), invoke }),
    loadFile,
    // Called on a choice only, after the tab below exists.
    chosen: (second) =>
      tab.setSecond(second ? { name: shortName(second.repo), doc: second } : null),
  });
  const tab = wireCompareTab({
    root,
    ref,
    ctl: o.controls,
    open: { name: shortName(o.doc.repo), doc: o.doc },
    openSections: o.sections,
    chooser,
    save: o.save,
    slug: o.slug,
  });
}

/** The footer's Picture button: the stage with the overlay's title block, as a PNG file. */
function wireSnapshot(
  button: HTMLButtonElement,
  o: {
    cv: HTMLCanvasElement;
    tx: HTMLCanvasElement;
    doc: NormalisedMeasurement;
    slug: string;
    save: SaveFile;
    position: () => number;
  },
): void {
  const statusline = byId('statusline');
  let timer: ReturnType<typeof setTimeout> | undefined;
  const shout = (text: string) => {
    if (!statusline) return;
    statusline.textContent = text;
    statusline.classList.add('shout');
    clearTimeout(timer);
    timer = setTimeout(() => statusline.classList.remove('shout'), SHOUT_MS);
  };
  button.addEventListener('click', async () => {
    button.disabled = true;
    const theme = themeSnapshot(getComputedStyle(document.documentElement));
    const png = await snapshotPng(() => ({
      cv: o.cv,
      tx: o.tx,
      background: pageBackground(),
      paint: (ctx, w, h) => paintOverlay(ctx, w, h, overlayState(o.doc, o.position()), theme),
    }));
    shout(
      png
        ? await o.save(exportName(o.slug, `scene-${o.position()}`, 'png'), 'png', png)
        : 'The stage has no size to take a picture of.',
    );
    button.disabled = false;
  });
}

/** Tells the Scene which sides of the stage the open panels cover, now and whenever that changes. */
function keepClearOfPanels(scene: Scene): void {
  const cover = (panel: HTMLElement | null) =>
    panel && !panel.classList.contains('shut') ? panel.offsetWidth : 0;
  const left = byId('left');
  const right = byId('right');
  const tell = () => scene.setCovered(cover(left), cover(right));
  tell();
  window.addEventListener('resize', tell);
  // After the panels' own handlers, which run first: they were wired before the document loaded.
  for (const panel of [left, right])
    panel?.querySelector('.handle')?.addEventListener('click', tell);
}

function noteElements() {
  const box = byId('orbit-note');
  const text = byId('orbit-note-text');
  const fold = byId('orbit-fold');
  return box && text && fold ? { box, text, fold } : undefined;
}

function footerElements() {
  return {
    play: byId('play')!,
    step: byId('step')!,
    restart: byId('restart')!,
    zin: byId('zin'),
    zout: byId('zout'),
    recenter: byId('recenter'),
    spin: byId('spin'),
    scrub: byId<HTMLInputElement>('scrub')!,
    speed: byId<HTMLInputElement>('speed'),
    speedv: byId('speedv'),
    pace: byId('pace'),
    commitN: byId('commitN'),
    tl: byId('tl'),
    dateline: byId('dateline'),
    statusline: byId('statusline'),
  };
}

/** Starts the page; one that cannot start says why on the stage instead of freezing. */
function boot(): void {
  // Inside the app the measure panel works whether or not this page's document and scene start.
  if (window.__TESSALY__) wireMeasurePanel(window.__TESSALY__);
  const stage = byId('stage');
  if (!stage) return;
  // Wired before the document is read: a new file can be dropped while a long one is prepared.
  wireDropHandling();
  const note = stageNote(stage);
  startPage(settleLayout(), note).catch((err: unknown) => {
    note.remove();
    // Without a document the tab is already on its way to the corpus.
    if (err instanceof NoDocumentInTab) return;
    const reason = err instanceof Error ? err.message : String(err);
    const bridge = window.__TESSALY__;
    if (bridge && isExportPage(location.search)) void finishJob(bridge.invoke, reason, true);
    stageNote(stage).say(`This page could not start. ${reason}`, true);
    console.error(err);
  });
}

boot();
