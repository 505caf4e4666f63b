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
import { parseComparison } from '../lib/controls/comparison.ts';
import { keptSources, loadFile, loadSource, sampleSources } from './compare/sources.ts';
import { wireCompareTab } from './compare/tab.ts';
import { compareWithControl } from './compare/chooser.ts';
import { exportBar } from './exports/bar.ts';
import { downloadSaver, hostSaver, type SaveFile } from './exports/save.ts';
import { snapshotPng } from './exports/snapshot.ts';
import { exportName } from './exports/table-text.ts';
import { parseControls } from '../lib/controls/record.ts';
import { moveNowLines } from './code-tab/curves.ts';
import { wireDropHandling } from './drop-zone.ts';
import { buildAreasList, wireAreasFilter } from './colour/areas.ts';
import { byId, h } from './dom.ts';
import { createFolders, ORBIT_CAP, type Folders } from './folders/orbits.ts';
import { followFooterHeight, wireFooter, type Footer } from './footer/footer.ts';
import { counted, longDate, repoAddress, shortName } from '../lib/format.ts';
import type { HostBridge } from '../host/bridge.ts';
import { wireMeasurePanel } from './measure/panel.ts';
import { createHeldCard, type HeldCard } from './held/card.ts';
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
import { wireUnitsKeys, type UnitsKeys } from './units/keys.ts';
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
  stageSources,
  themeSnapshot,
  wireRecording,
} from './recording/index.ts';
import { shoutStatus } from './status-line.ts';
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

/** The document and where it came from. */
interface PageSource {
  doc: NormalisedMeasurement;
  bridge: HostBridge | undefined;
  /** The export command's job, on the page that command opened. */
  job: ExportJob | null;
  fromFile: boolean;
}

/** Who made the document, and under which name its choices and files are kept. */
interface PageIdentity {
  producer: string;
  /** The page build's name for the page; empty on a page made elsewhere. */
  slugAttr: string;
  slug: string;
}

/** The lists of the panels that follow the position. */
interface PanelLists {
  files: HTMLElement | null;
  stats: HTMLElement | null;
  log: HTMLElement | null;
  recent: HTMLElement | null;
  sofar: HTMLElement | null;
}

/** What the page knows before the panels that report into the Scene are made. */
interface PageBase extends PageSource, PageIdentity {
  readonly stage: HTMLElement;
  readonly cv: HTMLCanvasElement;
  readonly tx: HTMLCanvasElement;
  readonly save: SaveFile;
  readonly lists: PanelLists;
  /** Made once the Scene exists; commit changes before that have nothing to move. */
  scene: Scene | null;
  /** The position the panels show. */
  k: number;
  /** What the panels were last built from. */
  lastView: PanelView | null;
  footer: Footer | null;
  strip: Strip | null;
  rightTabs: SideTabs | undefined;
}

/** The parts made before the Scene: it regroups through the folders and reports to the card. */
interface PageParts {
  readonly folders: Folders<Grouping>;
  readonly codePanel: CodePanel | null;
  readonly held: HeldCard;
  readonly unitsKeys: UnitsKeys | null;
  /** Made once and moved back under the list at every rebuild, so what it said stays. */
  readonly unitsBar: HTMLElement;
}

/** The one record every step of the page's start works over. */
type PageState = PageBase & PageParts;

async function startPage(layout: { rightTabs?: SideTabs }, note: StageNote): Promise<void> {
  const source = await readSource(note);
  const stage = byId('stage')!;
  const who = identify(stage, source.doc);
  showDocument(source, who);
  const page = createPageState(source, who, stage);
  const scene = createPageScene(page);
  page.folders.showNote();
  const footer = wireTimeline(page, scene);
  fillCodeAndCompare(page);
  beginPlayback(page, scene, footer, note);
  // The tabs and panels were settled before the document was read.
  page.rightTabs = layout.rightTabs;
  wireLists(page, scene);
  if (!page.bridge) wireSite(page);
  wireSaving(page, scene, footer);
  wireChoices(page, scene);
}

/** The document, normalised. A long one takes a while: the note is painted first. */
async function readSource(note: StageNote): Promise<PageSource> {
  note.say('Reading the measurement…');
  await painted();
  const bridge = window.__TESSALY__;
  // The export command's page draws the document the command was given.
  const job = bridge && isExportPage(location.search) ? await readExportJob(bridge.invoke) : null;
  const doc = job ? jobDocument(job) : await obtainPageDocument();
  return { doc, bridge, job, fromFile: location.protocol === 'file:' };
}

function identify(stage: HTMLElement, doc: NormalisedMeasurement): PageIdentity {
  const producer = stage.dataset.producer ?? '';
  const slugAttr = stage.dataset.slug ?? '';
  return { producer, slugAttr, slug: slugAttr || shortName(doc.repo) };
}

/** The title and header, the Colour tab and the strip's ends, and the tab's own document. */
function showDocument({ doc, bridge }: PageSource, { producer }: PageIdentity): void {
  if (producer === 'local') document.title = `${doc.repo} · Tessaly`;
  fillHeader(doc, producer);
  const areasList = byId('areas');
  if (areasList) buildAreasList(areasList, doc.areas);
  paintRamps(doc);
  if (!bridge) void offerHeldDocument(producer === 'local');
}

function createPageState(source: PageSource, who: PageIdentity, stage: HTMLElement): PageState {
  const base: PageBase = {
    ...source,
    ...who,
    stage,
    cv: byId<HTMLCanvasElement>('cv')!,
    tx: byId<HTMLCanvasElement>('tx')!,
    save: source.bridge ? hostSaver(source.bridge.invoke) : downloadSaver,
    lists: {
      files: byId('files'),
      stats: byId('stats'),
      log: byId('log'),
      recent: byId('recent'),
      sofar: byId('sofar'),
    },
    scene: null,
    k: 0,
    lastView: null,
    footer: null,
    strip: null,
    rightTabs: undefined,
  };
  // The parts' callbacks read the record itself, so they see the Scene and the position as those
  // arrive.
  return Object.assign(base, createParts(base));
}

/** Orbits, the code panel, the held card and the Units list's keys and export bar. */
function createParts(page: PageBase): PageParts {
  const { doc } = page;
  const folders = createFolders<NormalisedMeasurement, Grouping>({
    group: (opened) => group(doc, ORBIT_CAP, opened),
    folderKey: (orbit) => folderKey(orbit) ?? '',
    setOrbits: (grouped, parent) => page.scene?.setOrbits(grouped, parent),
    note: noteElements(),
    files: doc.units.length,
  });
  const codeElement = byId('code-panel');
  const codePanel = createPageCodePanel(page, codeElement);
  const held = createHeldCard({
    card: byId('held')!,
    stage: page.stage,
    left: byId('left'),
    right: byId('right'),
    codePanelElement: codeElement,
    codePanel,
    orbitAt: (unit) => folders.current.orbits[unit],
    pin: (unit) => page.scene?.pin(unit),
    openFolder: (orbit) => folders.open(orbit),
    position: () => page.k,
    returnFocus: () => unitsKeys?.focusRow(),
  });
  const files = page.lists.files;
  const unitsKeys = files
    ? wireUnitsKeys(files, {
        pin: (u) => page.scene?.pin(orbitOfUnit(folders, u)),
        isPinned: (u) => held.pinned() !== null && held.pinned() === orbitOfUnit(folders, u),
        focus: (u) => page.scene?.hoverUnit(orbitOfUnit(folders, u)),
      })
    : null;
  const unitsBar = exportBar({
    what: 'the Units list',
    name: () => exportName(page.slug, `units-${page.k}`, 'csv'),
    rows: () => (page.lastView ? unitsRows(doc, page.lastView) : []),
    save: page.save,
  });
  return { folders, codePanel, held, unitsKeys, unitsBar };
}

function orbitOfUnit(folders: Folders<Grouping>, u: number | null): number | null {
  return u === null ? null : (folders.current.orbitOf[u] ?? null);
}

function createPageCodePanel(page: PageBase, element: HTMLElement | null): CodePanel | null {
  const reader = chooseReader(page.producer, page.slugAttr, page.bridge);
  if (!reader || !element) return null;
  return createCodePanel(element, reader, page.doc.commits, {
    initial: readKey(KEYS.codeWrap) === '1',
    save: (on) => writeKey(KEYS.codeWrap, on ? '1' : '0'),
  });
}

/** The Scene; without WebGL2 the start stops here, saying so on the timeline. */
function createPageScene(page: PageState): Scene {
  let scene: Scene;
  try {
    scene = createScene(
      page.cv,
      page.tx,
      page.stage,
      page.folders.current.doc,
      (event) => showPosition(page, event),
      (info) => page.held.report(info),
    );
  } catch (err) {
    const tl = byId('tl');
    if (tl && err instanceof Error) tl.textContent = err.message;
    throw err;
  }
  page.scene = scene;
  window.tessaly = { scene, units: page.doc.units };
  keepClearOfPanels(scene);
  return scene;
}

/** A new position: every panel that follows it is rebuilt for it. */
function showPosition(page: PageState, event: CommitEvent): void {
  const { scene, doc, lists } = page;
  if (!scene) return;
  const k = (page.k = event.k);
  page.codePanel?.at(k);
  const view = panelView(event, doc, page.folders.current.grouped, scene);
  page.lastView = view;
  const units = unitsModel(doc, view);
  if (page.unitsKeys) {
    page.unitsKeys.rebuild(() => lists.files!.replaceChildren(renderUnits(units), page.unitsBar));
  }
  lists.stats?.replaceChildren(renderStats(units));
  lists.log?.replaceChildren(renderLog(logRows(doc, k, view.beadColour)));
  lists.recent?.replaceChildren(renderRecent(recentModel(doc, view)));
  lists.sofar?.replaceChildren(renderRows(sofarRows(doc, view)));
  page.strip?.setK(k);
  moveNowLines(document, k, doc.commits.length);
  page.footer?.show(k);
  if (page.rightTabs?.active() === 'files') {
    lists.files?.querySelector('.f.hot')?.scrollIntoView({
      block: 'center',
      behavior: reducedMotion() ? 'auto' : 'smooth',
    });
  }
}

/** The footer's transport and the Time tab's strip, both driving the Scene. */
function wireTimeline(page: PageState, scene: Scene): Footer {
  const footer = wireFooter(scene, page.doc.commits, footerElements(), () => page.k);
  page.footer = footer;
  page.strip = createStrip(
    page.doc,
    (c) => scene.beadColour(c as Commit),
    (n) => footer.jump(n),
  );
  byId('stripholder')?.replaceChildren(page.strip.element);
  return footer;
}

/** The Code tab against the controls, and the Compare tab over the same rows. */
function fillCodeAndCompare(page: PageState): void {
  const codeTab = byId('code');
  const controls = parseControls(codeTab?.dataset.controls);
  const sections: CodeSection[] = codeTabModel(page.doc, controls);
  codeTab?.replaceChildren(
    renderCodeTab(sections),
    exportBar({
      what: 'the Code tab rows',
      name: () => exportName(page.slug, 'code', 'csv'),
      rows: () => codeRows(sections),
      save: page.save,
    }),
  );
  wireCompare(page, sections, controls);
}

/** Playback starts, the note goes, and the Process tab and the scrub's range are filled. */
function beginPlayback(page: PageState, scene: Scene, footer: Footer, note: StageNote): void {
  scene.start();
  note.remove();
  const { signature, coverage } = page.doc;
  byId('process')?.replaceChildren(renderProcess(processSections(signature, coverage)));
  const scrub = byId<HTMLInputElement>('scrub');
  if (scrub) scrub.max = String(scene.N);
  // A measurement just brought up to date opens where its new commits are.
  if (readKey(KEYS.openAtEnd, 'session')) {
    removeKey(KEYS.openAtEnd, 'session');
    footer.jump(scene.N);
  }
}

/** Pointing at a list's row focuses its unit or commit; the footer's height is followed. */
function wireLists(page: PageState, scene: Scene): void {
  const { files, log } = page.lists;
  wireListHover(files, 'data-u', (u) => scene.hoverUnit(orbitOfUnit(page.folders, u)));
  wireListHover(log, 'data-c', (c) => scene.hoverCommit(c));
  const foot = byId('foot');
  if (foot) followFooterHeight(foot);
}

/** The public site's own pieces: measuring one's own, the server's samples. */
function wireSite({ fromFile }: PageState): void {
  const site = {
    fromFile,
    origin: location.origin,
    go: (p: string) => location.assign(p),
    fetch: fetch.bind(window),
  };
  wireMine(site);
  void wireServerPieces(site);
}

/** The picture, the video export inside the desktop host, and recording. */
function wireSaving(page: PageState, scene: Scene, footer: Footer): void {
  const snap = byId<HTMLButtonElement>('snap');
  if (snap) wireSnapshot(snap, page);
  if (page.bridge) wireVideoExport(page, scene, page.bridge);
  const rec = byId<HTMLButtonElement>('rec');
  if (rec) {
    wireRecording({
      button: rec,
      label: byId('reclabel'),
      statusline: byId('statusline'),
      cv: page.cv,
      tx: page.tx,
      slug: page.slug,
      doc: page.doc,
      position: () => page.k,
      play: () => footer.play(),
      // The host's web view has a recorder that makes no file: the host encodes instead.
      backend: page.bridge
        ? hostRecorderBackend(page.bridge.invoke, fetch.bind(window))
        : mediaRecorderBackend(),
    });
  }
}

/** The export command's job, if this page runs one, and the Export video dialog. */
function wireVideoExport(page: PageState, scene: Scene, bridge: HostBridge): void {
  const exporting = {
    film: scene.film,
    sources: stageSources(page.cv, page.tx, page.doc, () => page.k),
    sink: (format: VideoFormat, fps: number) =>
      hostFrameSink(bridge.invoke, fetch.bind(window), format, fps),
    now: () => performance.now(),
  };
  if (page.job) {
    void runExportJob(page.job, { ...exporting, commits: scene.N, invoke: bridge.invoke });
  }
  const button = byId<HTMLButtonElement>('export-video');
  const dialog = byId<HTMLDialogElement>('export-dialog');
  if (!button || !dialog) return;
  wireExportDialog({
    ...exporting,
    button,
    dialog,
    slug: page.slug,
    commits: scene.N,
    position: () => page.k,
    // The slider's value is a stop; the speed is what it stands for.
    speed: () => speedAt(Number(byId<HTMLInputElement>('speed')?.value ?? stopOf(1))),
    setup: exporting,
    onDone: (text) => shoutStatus(byId('statusline'), text),
  });
}

/** The areas filter, the intro, the desktop app's offer and the theme button. */
function wireChoices(page: PageState, scene: Scene): void {
  const areasList = byId('areas');
  if (areasList)
    wireAreasFilter(areasList, byId('areas-count'), byId('areas-all'), page.slug, (names) =>
      scene.setHidden(names),
    );
  const intro = byId<HTMLDialogElement>('intro');
  if (intro) wireIntro(intro, byId('what'));
  if (!page.bridge) {
    const offer = byId<HTMLDialogElement>('local-offer');
    wireLocalOffer(offer, byId('get-app'), page.producer === 'local');
  }
  const theme = byId('theme');
  if (theme) {
    wireThemeButton(theme, () => {
      scene.refreshTheme();
      page.strip?.redraw();
    });
  }
}

/** The Compare tab over the open document, with the chooser of a second measurement. */
function wireCompare(
  page: PageState,
  sections: CodeSection[],
  controls: ReturnType<typeof parseControls>,
): void {
  const root = byId('compare');
  const ref = parseComparison(root?.dataset.compare);
  if (!root || !ref) return;
  const invoke = page.bridge?.invoke;
  const chooser = compareWithControl({
    // A page opened from disk cannot fetch the samples' pages.
    samples: page.fromFile ? [] : sampleSources(document),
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
    ctl: controls,
    open: { name: shortName(page.doc.repo), doc: page.doc },
    openSections: sections,
    chooser,
    save: page.save,
    slug: page.slug,
  });
}

/** The footer's Picture button: the stage with the overlay's title block, as a PNG file. */
function wireSnapshot(button: HTMLButtonElement, page: PageState): void {
  const shout = (text: string) => shoutStatus(byId('statusline'), text);
  button.addEventListener('click', async () => {
    button.disabled = true;
    const theme = themeSnapshot(getComputedStyle(document.documentElement));
    const png = await snapshotPng(() => ({
      cv: page.cv,
      tx: page.tx,
      background: pageBackground(),
      paint: (ctx, w, h) => paintOverlay(ctx, w, h, overlayState(page.doc, page.k), theme),
    }));
    shout(
      png
        ? await page.save(exportName(page.slug, `scene-${page.k}`, 'png'), 'png', png)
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
