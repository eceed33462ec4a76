// "Export JPEG…" as the user runs it: a folder chosen, the pictures exported as the window's
// busy task with progress after each batch, the summary in the log and on the screen that ran
// it, and the first JPEG written shown in the file manager.

import { signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import { developExport, revealInFinder } from '../bridge/commands';
import { addLog } from '../core/log';
import { job, runTask } from '../core/state';
import { chooseFolderTitle, exportInBatches, exportItem, outcomeOf, summaryText } from './exporting';
import { jobEdits } from './settings';

export interface ExportSummary {
  text: string;
  tone: 'ok' | 'warning';
  /** The JPEG "Show in file manager" shows, or "". */
  show: string;
}

/** The last export's summary, for the browse view. */
export const lastExport = signal<ExportSummary | null>(null);

/** Exports the pictures into a folder the user chooses: the summary, or null when no folder was chosen. */
export async function exportJpegs(paths: readonly string[]): Promise<ExportSummary | null> {
  if (paths.length === 0) return null;
  const folder = await dialog.open({ title: chooseFolderTitle(paths.length), directory: true, defaultPath: job.value.exportsFolder || undefined });
  if (typeof folder !== 'string' || folder === '') return null;
  const edits = jobEdits(job.value);
  const items = paths.map((p) => exportItem(p, edits[p]));
  try {
    const records = await runTask('Exporting JPEGs', (report) =>
      exportInBatches(items, folder, developExport, (done, total) => report({ done, total })),
    );
    const o = outcomeOf(records);
    const text = summaryText(o, folder);
    addLog(text, o.failed > 0 ? 'warn' : 'info');
    if (o.firstWritten) revealInFinder(o.firstWritten).catch(() => undefined);
    return (lastExport.value = { text, tone: o.failed > 0 ? 'warning' : 'ok', show: o.firstWritten });
  } catch (e) {
    const text = `Export failed: ${errorText(e)}`;
    addLog(text, 'error');
    return (lastExport.value = { text, tone: 'warning', show: '' });
  }
}
