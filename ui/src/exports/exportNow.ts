// The export run as the step starts it: the clip export records from what the job and the
// other features hold now, the run under the busy label, and its outcome kept for the screen
// until the next run. Warnings go to the activity log and are shown on the step.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import { writeTags, writeTextFile } from '../bridge/commands';
import { offloadRecords, positionProtection } from '../core/handoff';
import type { Job } from '../core/job';
import { addLog } from '../core/log';
import { job, runTask, updateJob } from '../core/state';
import { keywordStore } from '../jobs/keywordStore';
import { clipSidecarPath } from '../metadata/credits';
import { credits, loadCredits } from '../metadata/creditsStore';
import { sidecarNeeds, writeSettings } from '../metadata/targets';
import { clipExportRecords, jobClips, type ClipExportRecord, type RecordContext } from './record';
import { exportFormats, exportRun, writtenList } from './run';

export const EXPORT_STEP = 8;

/** What the record builders need of the other features, now. */
export function recordContext(): RecordContext {
  return { credits: credits.value, protect: positionProtection.value, offloadRecords: offloadRecords.value, storeTags: keywordStore.value.tags, now: new Date() };
}

/** The job's clip export records now. */
export function currentRecords(j: Job = job.value): ClipExportRecord[] {
  return clipExportRecords(j, recordContext());
}

/** The clips whose keywords are approved. */
export function approvedKeywordClips(j: Job): number {
  return jobClips(j).filter((f) => f.tag !== null && !f.tag.error && f.tag.approved && f.tag.keywords.some((k) => k.trim() !== '')).length;
}

/** The stills whose metadata lives in a sidecar, with that sidecar. */
function stillSidecars(j: Job): Map<string, string> {
  const stills = j.files.filter((f) => f.kind === 'still').map((f) => f.path);
  return new Map(sidecarNeeds(stills, writeSettings(j.kept).stillWrite).map((p) => [p, clipSidecarPath(p)]));
}

export interface ExportOutcome {
  text: string;
  tone: 'ok' | 'error';
  warnings: string[];
  /** The list under the buttons: the written files' names, then what was written beside the media. */
  lines: string[];
  /** How many of the lines name files. */
  files: number;
  /** What "Show in file manager" shows. */
  reveal: string;
  /** The job it was run for (its folders), so another job opened in the window doesn't show it. */
  folders: readonly string[];
}

/** The outcome of the last run while the page is open. */
export const lastExport = signal<ExportOutcome | null>(null);

/** The last run's outcome when it was run for this job. */
export function outcomeFor(j: Pick<Job, 'folders'>): ExportOutcome | null {
  const o = lastExport.value;
  return o && o.folders.length === j.folders.length && o.folders.every((f, i) => f === j.folders[i]) ? o : null;
}

/** "Export {n} clips": runs the export and marks the step done when it went through. */
export async function exportNow(): Promise<void> {
  const j = job.value;
  const folder = j.exportsFolder;
  const n = jobClips(j).length;
  if (!folder || n === 0) return;
  lastExport.value = null;
  const warnings: string[] = [];
  const warn = (w: string) => {
    warnings.push(w);
    addLog(w, 'warn');
  };
  try {
    const out = await runTask('Exporting', async (report) => {
      await loadCredits();
      const input = {
        job: j,
        records: currentRecords(j),
        folder,
        formats: exportFormats(j.kept),
        credits: credits.value,
        now: new Date(),
        stillSidecars: stillSidecars(j),
        sidecarOf: clipSidecarPath,
      };
      return exportRun(input, { writeTextFile, writeTags }, warn, undefined, (done, total) => report({ done, total }));
    });
    const lines = writtenList(out);
    const reveal = out.written[0] ?? folder;
    if (out.error !== null) {
      addLog(out.error, 'error');
      lastExport.value = { text: out.error, tone: 'error', warnings, lines, files: out.written.length, reveal, folders: j.folders };
      return;
    }
    const text = `Exported ${n} clips.`;
    addLog(text);
    lastExport.value = { text, tone: 'ok', warnings, lines, files: out.written.length, reveal, folders: j.folders };
    updateJob((x) => ({ ...x, clipsExported: true, stepsDone: x.stepsDone.includes(EXPORT_STEP) ? x.stepsDone : [...x.stepsDone, EXPORT_STEP] }));
  } catch (e) {
    // Another long task holds the page (the button is off then, so this is a race).
    const text = errorText(e);
    lastExport.value = { text, tone: 'error', warnings, lines: [], files: 0, reveal: folder, folders: j.folders };
  }
}
