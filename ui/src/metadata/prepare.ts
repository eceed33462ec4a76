// The checks and routing of targets.ts run against the back end and the job:
// each write step calls these in order on the stills it is about to write,
// and records what failed on its failure list.

import { signal } from '@preact/signals';
import { dialog } from '../bridge';
import { ensureStillSidecars, spaceCheck, writeCheck, type FileProblem, type SidecarsReady } from '../bridge/commands';
import { addLog } from '../core/log';
import { backgroundPreviews, job, updateJob } from '../core/state';
import {
  batches,
  failureLogLines,
  filesWrittenInto,
  makerQuestion,
  mergeFailures,
  rawWriteLog,
  routing,
  SIDECAR_MODE_LOG,
  sidecarNeeds,
  spaceQuestion,
  writeCheckLog,
  writeSettings,
  type MakerQuestion,
  type Routing,
} from './targets';

export type ModeChoice = 'sidecar' | 'inside' | 'cancel';

/** The write-mode question while it waits for an answer; the dialog shows it. */
export const modeQuestion = signal<{ q: MakerQuestion; answer: (c: ModeChoice) => void } | null>(null);

function setKept(change: Record<string, unknown>): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, ...change } }));
}

/** Asks before the first write into RAW files of makers whose software may refuse them; false: stop. */
export async function chooseWriteMode(paths: readonly string[]): Promise<boolean> {
  const q = makerQuestion(paths, writeSettings(job.value.kept));
  if (!q) return true;
  const choice = await new Promise<ModeChoice>((resolve) => {
    modeQuestion.value = {
      q,
      answer: (c) => {
        modeQuestion.value = null;
        resolve(c);
      },
    };
  });
  if (choice === 'cancel') return false;
  if (choice === 'sidecar') {
    setKept({ stillWrite: 'sidecar' });
    addLog(SIDECAR_MODE_LOG);
  } else {
    setKept({ rawWriteOk: true });
    addLog(rawWriteLog(q), 'warn');
  }
  return true;
}

/** Warns when the volumes may lack room for the backup copies; false: stop. */
export async function checkSpace(paths: readonly string[]): Promise<boolean> {
  const files = filesWrittenInto(paths, writeSettings(job.value.kept).stillWrite);
  if (files.length === 0) return true;
  const shorts = await spaceCheck(files).catch(() => []);
  if (shorts.length === 0) return true;
  return dialog.confirm(spaceQuestion(shorts), { title: 'Low disk space', kind: 'warning', okLabel: 'Write anyway', cancelLabel: 'Cancel' });
}

/** The files that can't be written at all (a failing check counts as none). */
export async function checkWritable(paths: readonly string[]): Promise<FileProblem[]> {
  if (paths.length === 0) return [];
  const found = await writeCheck([...paths]).catch(() => []);
  const line = writeCheckLog(found);
  if (line) addLog(line, 'warn');
  return found;
}

/** Makes the sidecars ready that this write needs; a failing call as a whole rejects with its text. */
export async function makeSidecarsReady(paths: readonly string[]): Promise<Routing> {
  const needed = sidecarNeeds(paths, writeSettings(job.value.kept).stillWrite);
  if (needed.length === 0) return routing([], []);
  const answers: SidecarsReady[] = [];
  for (const batch of batches(needed, 200)) {
    const a = await ensureStillSidecars(batch);
    answers.push(a);
    if (a.prepared > 0) addLog(`${a.prepared} XMP sidecars made ready beside the raws.`);
  }
  return routing(needed, answers);
}

/** Puts a write's failures on the step's list (a retry keeps the others) and logs the first 20. */
export function recordFailures(stepNo: number, fresh: readonly FileProblem[], retried?: readonly string[]): void {
  updateJob((j) => ({ ...j, failures: { ...j.failures, [stepNo]: mergeFailures(j.failures[stepNo] ?? [], fresh, retried) } }));
  for (const line of failureLogLines(fresh)) addLog(line, 'error');
}

export function dismissFailures(stepNo: number): void {
  updateJob((j) => ({ ...j, failures: { ...j.failures, [stepNo]: [] } }));
}

export function failuresOf(stepNo: number): FileProblem[] {
  return job.value.failures[stepNo] ?? [];
}


/** Resolves once no previews are being made in the background (a write waits for them). */
export function previewsDone(): Promise<void> {
  if (backgroundPreviews.value === null) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = backgroundPreviews.subscribe((p) => {
      if (p === null) {
        queueMicrotask(() => stop());
        resolve();
      }
    });
  });
}
