// The checks and routing of targets.ts run against the back end and the job:
// each write step calls these in order on the stills it is about to write,
// and records what failed on its failure list.

import { signal } from '@preact/signals';
import { dialog } from '../bridge';
import { errorText } from '../bridge';
import { ensureStillSidecars, spaceCheck, writeCheck, writeMetadataBatch, type FileProblem, type MetaWrite, type SidecarsReady } from '../bridge/commands';
import { offloadRecords, rewrittenSinceOffload } from '../core/handoff';
import { addLog } from '../core/log';
import { backgroundPreviews, job, showToast, updateJob } from '../core/state';
import { isSidecarRaw } from './kinds';
import {
  batches,
  offloadedLeftOutLog,
  offloadedQuestion as offloadedQuestionText,
  rewrittenLog,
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

/**
 * What one run of a write step did: the files it saved into, those it couldn't (on the step's
 * list), whether the user stopped it, or the error that stopped it.
 */
export interface WriteSummary {
  saved: number;
  failures: number;
  stopped: boolean;
  error: string | null;
}

/** The write-mode question while it waits for an answer; the dialog shows it. */
export const modeQuestion = signal<{ q: MakerQuestion; answer: (c: ModeChoice) => void } | null>(null);

function setKept(change: Record<string, unknown>): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, ...change } }));
}

export type OffloadedChoice = 'inside' | 'sidecar' | 'cancel';

/** The question before the first write into files an offload's checksum record lists, while it waits. */
export const offloadedQuestion = signal<{ q: ReturnType<typeof offloadedQuestionText>; answer: (c: OffloadedChoice) => void } | null>(null);

// The offloaded files the write under way goes into: told, once it has ended, that their record no longer matches.
let writingIntoOffloaded = new Set<string>();

const recorded = (paths: readonly string[]) => paths.filter((p) => offloadRecords.value.has(p));

/** Offloaded files this job keeps as they were offloaded: those that can't take a sidecar, once "sidecars" was chosen. */
function keptAsOffloaded(paths: readonly string[]): string[] {
  return job.value.kept.offloadedWrite === 'sidecar' ? recorded(paths).filter((p) => !isSidecarRaw(p)) : [];
}

/**
 * Asks once per job before the first write into files that an offload's checksum record lists
 * (verified copies): write into them as the job's mode says, write XMP sidecars instead, or not
 * now. False: nothing is written.
 */
async function askBeforeOffloaded(paths: readonly string[]): Promise<boolean> {
  const listed = recorded(paths);
  if (listed.length === 0 || job.value.kept.offloadedWrite === 'inside' || job.value.kept.offloadedWrite === 'sidecar') return true;
  const choice = await new Promise<OffloadedChoice>((resolve) => {
    offloadedQuestion.value = {
      q: offloadedQuestionText(listed),
      answer: (c) => {
        offloadedQuestion.value = null;
        resolve(c);
      },
    };
  });
  if (choice === 'cancel') return false;
  if (choice === 'sidecar') {
    setKept({ offloadedWrite: 'sidecar', stillWrite: 'sidecar' });
    addLog(SIDECAR_MODE_LOG);
  } else {
    setKept({ offloadedWrite: 'inside' });
  }
  return true;
}

/** Asks before the first write into verified copies, then before the first write into RAW files of makers whose software may refuse them; false: stop. */
export async function chooseWriteMode(paths: readonly string[]): Promise<boolean> {
  if (!(await askBeforeOffloaded(paths))) return false;
  const mode = writeSettings(job.value.kept).stillWrite;
  const kept = new Set(keptAsOffloaded(paths));
  writingIntoOffloaded = new Set(recorded(paths).filter((p) => !kept.has(p) && !(mode === 'sidecar' && isSidecarRaw(p))));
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
  const route = await sidecarRouting(paths);
  // Offloaded files that can't take a sidecar stay as offloaded, as this job chose.
  const kept = keptAsOffloaded(paths);
  if (kept.length === 0) return route;
  addLog(offloadedLeftOutLog(kept.length));
  return { ...route, skip: new Set([...route.skip, ...kept]) };
}

async function sidecarRouting(paths: readonly string[]): Promise<Routing> {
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
  // The write has ended: the offloaded files it went into no longer match their record.
  const failed = new Set(fresh.map((f) => f.path));
  const written = [...writingIntoOffloaded].filter((p) => !failed.has(p));
  writingIntoOffloaded = new Set();
  if (written.length === 0) return;
  rewrittenSinceOffload.value = new Set([...rewrittenSinceOffload.value, ...written]);
  addLog(rewrittenLog(written.length), 'warn');
  showToast(rewrittenLog(written.length));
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

/**
 * Writes one batch of stills (each item list with its paired JPEG's) through the metadata
 * writer and answers the stills that failed, each failure recorded in `failed`: a paired file's
 * failure counts as its RAW file's. A batch that ExifTool refused without naming a file, or
 * that failed as a whole, fails every still of it with the error's text (`refusal` when
 * ExifTool said nothing).
 */
export async function writeStills(
  items: MetaWrite[],
  stills: readonly { path: string; paired: string | null }[],
  route: Routing,
  failed: FileProblem[],
  refusal: string,
): Promise<Set<string>> {
  const rawOfPaired = new Map(stills.flatMap((s) => (s.paired ? [[s.paired, s.path] as const] : [])));
  const failedHere = new Set<string>();
  try {
    const r = await writeMetadataBatch(items);
    for (const f of r.failed) {
      const back = route.back(f);
      const raw = rawOfPaired.get(back.path) ?? back.path;
      failedHere.add(raw);
      failed.push({ path: raw, message: back.message });
    }
    if (!r.ok && r.failed.length === 0) throw new Error(r.stderr.trim() || refusal);
  } catch (e) {
    const text = errorText(e);
    for (const s of stills) {
      if (failedHere.has(s.path)) continue;
      failedHere.add(s.path);
      failed.push({ path: s.path, message: text });
    }
  }
  return failedHere;
}
