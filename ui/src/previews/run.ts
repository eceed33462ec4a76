// Making previews: the background pass after each reading of the job's folders, the
// "Make previews" step, and single stills. Every answer goes into the job's files and the
// keyword store through `record`, whoever asked.

import { effect, signal } from '@preact/signals';
import { errorText } from '../bridge';
import { extractFrames, extractPreviews, type PreviewOutcome } from '../bridge/commands';
import { foldersRead } from '../core/handoff';
import { activeFiles, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { backgroundPreviews, isBusy, job, runTask, setJob } from '../core/state';
import { keywordStore, keywordStoreFolder } from '../jobs/keywordStore';
import { clipsWanting, framesPerMinOf, frameRequest, withClipFailure, withClipFrames } from './clipFrames';
import { failedCall, failureLines, inBatches, maxPxOf, NO_PREVIEW_MADE, stillsWanting, summary, withOutcomes } from './previews';

/** The answers laid onto the job and the store (only while the job still has that previews folder). */
function record(folder: string, outcomes: readonly PreviewOutcome[]): void {
  const j = job.value;
  if (j.previewsFolder !== folder) return;
  const next = withOutcomes(j.files, keywordStore.value.previews, outcomes);
  if (next.files.some((f, i) => f !== j.files[i])) setJob({ ...j, files: next.files });
  keywordStore.value = { ...keywordStore.value, previews: next.previews };
}

/** One call for these stills; its answers recorded. A call that fails as a whole rejects. */
async function makeFor(raws: string[]): Promise<PreviewOutcome[]> {
  const j = job.value;
  const folder = j.previewsFolder;
  const outcomes = await extractPreviews(raws, folder, maxPxOf(j.kept));
  record(folder, outcomes);
  return outcomes;
}

// ---- the background pass ------------------------------------------------------------------

let pass = 0;
let inFlight: Promise<unknown> | null = null;
/** Set while the step waits to take over, so that the pass starts no call meanwhile. */
const held = signal(false);

/** Resolves once `holds` is true of the signals it reads. */
function once(holds: () => boolean): Promise<void> {
  if (holds()) return Promise.resolve();
  return new Promise((resolve) => {
    const stop = effect(() => {
      if (holds()) {
        queueMicrotask(() => stop());
        resolve();
      }
    });
  });
}

const whenFree = () => once(() => !isBusy.value && !held.value);

/**
 * Resolves once the previews folder's keyword store is in memory (loaded, or found missing) and
 * laid onto the files, or the job has another previews folder: a reading of the folders that
 * ends before the store is read must not make again the previews the store records.
 */
const storeLaidOn = (folder: string) => once(() => keywordStoreFolder.value === folder || job.value.previewsFolder !== folder);

/**
 * Sends the scanned stills that have neither a preview nor a recorded reason, 25 at a time,
 * waiting while a step of the job runs; a newer reading of the folders takes over.
 */
export async function backgroundPass(): Promise<void> {
  const mine = ++pass;
  const folder = job.value.previewsFolder;
  // Also when the store is in memory already: the reading that started this pass lays it onto
  // its files right after it announces them.
  if (folder) await storeLaidOn(folder);
  if (mine !== pass) return;
  const wanting = folder && job.value.previewsFolder === folder ? stillsWanting(activeFiles(job.value), keywordStore.value.previews, false) : [];
  if (wanting.length === 0) {
    if (backgroundPreviews.value) backgroundPreviews.value = null;
    return;
  }
  let done = 0;
  backgroundPreviews.value = { done, total: wanting.length };
  try {
    for (const batch of inBatches(wanting)) {
      await whenFree();
      if (mine !== pass || job.value.previewsFolder !== folder) return;
      // What the step or a single call made meanwhile isn't asked for again.
      const still = stillsWanting(job.value.files.filter((f) => batch.includes(f.path)), keywordStore.value.previews, false);
      if (still.length > 0) {
        const call = makeFor(still).catch((e) => record(folder, failedCall(still, errorText(e))));
        inFlight = call;
        await call;
        inFlight = null;
      }
      done += batch.length;
      if (mine === pass) backgroundPreviews.value = { done, total: wanting.length };
    }
  } finally {
    if (mine === pass) backgroundPreviews.value = null;
  }
}

/** Starts the pass after each reading of the job's folders. */
export function followFolderReadings(): () => void {
  return effect(() => {
    if (foldersRead.value) void backgroundPass();
  });
}

// ---- the step and single stills -----------------------------------------------------------

/** How the last run of the step ended: what it made and what it couldn't (`failed` counts stills and clips). */
export const lastRun = signal<{ made: number; failed: number; clipsFailed: number; stopped: boolean } | null>(null);

/**
 * One clip's pictures made and recorded (only while the job still has that previews folder);
 * its failure recorded and logged as "{file name}: {reason}". Answers whether pictures were made.
 */
async function framesFor(clip: JobFile, folder: string): Promise<boolean> {
  const perMin = framesPerMinOf(job.value.kept);
  let frames: string[] = [];
  let error = '';
  try {
    frames = await extractFrames(frameRequest(clip, job.value.kept, folder));
    if (frames.length === 0) error = NO_PREVIEW_MADE;
  } catch (e) {
    error = errorText(e);
  }
  const j = job.value;
  if (j.previewsFolder !== folder) return error === '';
  if (error) {
    keywordStore.value = { ...keywordStore.value, previews: withClipFailure(keywordStore.value.previews, clip.path, error) };
    addLog(`${clip.name}: ${error}`, 'error');
    return false;
  }
  const next = withClipFrames(j.files, keywordStore.value.previews, clip, frames, perMin);
  if (next.files.some((f, i) => f !== j.files[i])) setJob({ ...j, files: next.files });
  keywordStore.value = { ...keywordStore.value, previews: next.previews };
  return true;
}

/**
 * The "Make previews" step: waits for a background call in flight, then sends every still
 * that still has no preview (those that failed before too), 25 at a time, then every clip
 * without pictures (or with pictures made at another frames-per-minute) one at a time,
 * stoppable between calls; logs each file that got none. Answers the closing line.
 */
export async function makePreviews(): Promise<string> {
  held.value = true;
  try {
    await inFlight?.catch(() => undefined);
    return await runTask('Making previews', async (report, stopped) => {
      held.value = false;
      const folder = job.value.previewsFolder;
      if (!folder) return 'Choose a previews folder first.';
      const wanting = stillsWanting(activeFiles(job.value), keywordStore.value.previews, true);
      const clips = clipsWanting(activeFiles(job.value), keywordStore.value.previews, framesPerMinOf(job.value.kept));
      const total = wanting.length + clips.length;
      let made = 0;
      let failed = 0;
      let clipsFailed = 0;
      let done = 0;
      report({ done, total });
      const end = (stoppedHere: boolean) => {
        lastRun.value = { made, failed: failed + clipsFailed, clipsFailed, stopped: stoppedHere };
        return summary(made, failed, stoppedHere, clipsFailed);
      };
      for (const batch of inBatches(wanting)) {
        if (stopped()) return end(true);
        let outcomes: PreviewOutcome[];
        try {
          outcomes = await makeFor(batch);
        } catch (e) {
          outcomes = failedCall(batch, errorText(e));
          record(folder, outcomes);
        }
        for (const line of failureLines(outcomes)) addLog(line, 'warn');
        made += outcomes.filter((o) => o.result).length;
        failed += outcomes.filter((o) => !o.result).length;
        done += batch.length;
        report({ done, total });
      }
      // Then the clips, one call each: every clip is a few ffmpeg runs, so the stop is checked between them.
      for (const clip of clips) {
        if (stopped()) return end(true);
        if (await framesFor(clip, folder)) made += 1;
        else clipsFailed += 1;
        done += 1;
        report({ done, total });
      }
      return end(false);
    });
  } finally {
    held.value = false;
  }
}

/** One still's preview made now (the camera-clock photo): its path, or "" when none was made. */
export async function previewOf(path: string): Promise<string> {
  if (!job.value.previewsFolder) return '';
  const [outcome] = await makeFor([path]);
  return outcome?.result?.preview ?? '';
}
