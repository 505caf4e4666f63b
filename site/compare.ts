// The Compare tab as the pages are written (the agentic sample against the human controls), its
// comparison record, and the Code tab's controls record; all the same on every page.
import { normalise } from '../document/measurement.ts';
import {
  columnOf as docColumn,
  compareTable,
  comparisonRecord,
  type Column,
  type CompareLine,
  type ComparisonRecord,
} from '../viewer/lib/controls/comparison.ts';
import { controlsRecord, type ControlsRecord } from '../viewer/lib/controls/record.ts';
import { shortName } from '../viewer/lib/format.ts';
import type { Sample } from './corpus-files.ts';
import { escapeHtml } from './html.ts';

function lineHtml(line: CompareLine): string {
  const cells = line.cells.map((cell) => {
    const mark = cell.mark
      ? `<span class="mark" title="${cell.mark.title}">${cell.mark.text}</span>`
      : '';
    return `<td${cell.mark ? ' class="out"' : ''}>${escapeHtml(cell.value)}${mark}</td>`;
  });
  return (
    `<tr${line.marked ? ' class="sep"' : ''}>` +
    `<td>${escapeHtml(line.label)}<small>${escapeHtml(line.channel)}</small></td>` +
    `${cells.join('')}<td>${escapeHtml(line.controls)}</td></tr>`
  );
}

const controlsOf = (samples: readonly Sample[]) => samples.filter((s) => s.producer === 'human');

const columnOf = (sample: Sample): Column => docColumn(shortName(sample.doc.repo), sample.doc);

/** The corpus side of the Compare tab; the page adds the open measurement's column to it. */
export function comparisonOfCorpus(samples: readonly Sample[]): ComparisonRecord {
  const agentic = samples.find((s) => s.producer === 'agentic');
  return comparisonRecord(agentic ? columnOf(agentic) : null, controlsOf(samples).map(columnOf));
}

/**
 * The Compare tab: the table of the agentic sample and its small print, in an element that
 * carries the comparison record; empty without an agentic sample or controls.
 */
export function compareHtml(samples: readonly Sample[]): string {
  const ref = comparisonOfCorpus(samples);
  const table = ref.agentic ? compareTable(ref, [ref.agentic]) : null;
  if (!table) return '';
  return (
    `<div id="compare" data-compare="${escapeHtml(JSON.stringify(ref))}">` +
    '<table class="cmp"><thead><tr>' +
    table.header.map((h) => `<th>${escapeHtml(h)}</th>`).join('') +
    `</tr></thead><tbody>${table.lines.map(lineHtml).join('')}</tbody></table>` +
    `<p class="small">${escapeHtml(table.smallPrint)}</p></div>`
  );
}

/** The Code tab's controls record from the human-control documents. */
export function controlsOfCorpus(samples: readonly Sample[]): ControlsRecord {
  return controlsRecord(
    controlsOf(samples).map((s) => ({
      name: shortName(s.doc.repo),
      quality: s.doc.quality,
      complexity: normalise(s.doc).complexity,
    })),
  );
}
