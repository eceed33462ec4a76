// Making the shoot report for the open job: its input, the thumbnails of the files that have
// a preview, the page written into the job's exports folder, and opening it; "Save as PDF…"
// prints it, or opens it in the browser with a note on saving a PDF.

import { app, errorText } from '../bridge';
import { openReport, printReport, revealInFinder, thumbnails, writeTextFile } from '../bridge/commands';
import { offloadRecords, shootReportPath, shootReportValues } from '../core/handoff';
import { folderOf, type Job } from '../core/job';
import { addLog } from '../core/log';
import { job, jobFilePath, runTask, showToast } from '../core/state';
import { reportInput } from './input';
import { reportPage, reportFileName, type Brand } from './report';
import { brandOf, readPresets } from './presets';

const BATCH = 60;

function thumbSize(n: number): number {
  return n > 1500 ? 220 : n > 500 ? 280 : 360;
}

async function version(): Promise<string> {
  try {
    return (await app.info()).version;
  } catch {
    return 'unknown';
  }
}

async function brandFor(j: Job): Promise<Brand | undefined> {
  if (!j.client.trim()) return undefined;
  try {
    return brandOf(await readPresets(), j.client);
  } catch {
    return undefined;
  }
}

/** Makes the report, writes it and opens it; every failure is logged. */
export async function makeShootReport(): Promise<void> {
  const j = job.value;
  const folder = j.exportsFolder || (jobFilePath.value ? folderOf(jobFilePath.value) : '');
  if (!folder) {
    addLog('Choose an exports folder in Stills & video first.', 'warn');
    return;
  }
  try {
    await runTask('Making the shoot report', async (report) => {
      const extras = shootReportValues.value;
      const [v, brand, pairs] = await Promise.all([version(), brandFor(j), extras.pairs?.().catch(() => undefined)]);
      const { input, previews } = reportInput(j, { records: offloadRecords.value, version: v, now: new Date(), brand, extras, pairs });
      const px = thumbSize(previews.length);
      for (let i = 0; i < previews.length; i += BATCH) {
        const batch = previews.slice(i, i + BATCH);
        try {
          const thumbs = await thumbnails(batch.map((p) => p.preview), px);
          batch.forEach((p, k) => {
            const t = thumbs[k];
            if (t) p.file.thumb = t;
          });
        } catch {
          // A failed batch leaves its files without a thumbnail.
        }
        report({ done: Math.min(i + BATCH, previews.length), total: previews.length });
      }
      const path = `${folder}/${reportFileName(input.title)}`;
      await writeTextFile(path, reportPage(input));
      addLog(`Shoot report saved: ${path}`);
      shootReportPath.value = path;
      try {
        await openReport(path);
      } catch {
        await revealInFinder(path).catch(() => undefined);
      }
    });
  } catch (e) {
    addLog(`Couldn't make the shoot report: ${errorText(e)}`, 'error');
  }
}

/** Prints the report made last; when printing fails, the browser opens it with a note. */
export async function saveReportAsPdf(): Promise<void> {
  const path = shootReportPath.value;
  if (!path) return;
  try {
    await printReport(path);
  } catch (e) {
    addLog(errorText(e), 'warn');
    await openReport(path).catch(() => undefined);
    showToast('The report is open in your browser: choose File › Print, then PDF › Save as PDF.');
  }
}
