// The job's life on disk: adding folders (which creates the job), saving the
// job file a second after each change, opening a saved job and merging one in.
// While a job is opened or merged nothing is saved, so a half-read job never
// replaces the file it came from.

import { effect, signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import { on } from '../bridge/events';
import { defaultWorkDir, fileExists, isCameraCard, readTextFile, scanRaws, scanVideos, writeTextFile } from '../bridge/commands';
import {
  baseName,
  folderOf,
  JOB_FILE_NAME,
  jobDocument,
  jobFileText,
  jobPlaces,
  mergeJobDocument,
  newJob,
  NOT_A_JOB_FILE,
  openJobDocument,
  withFolders,
  type Job,
} from '../core/job';
import { foldersRead } from '../core/handoff';
import { addLog } from '../core/log';
import { job, jobFilePath, reading, screen, setJob, showToast, step } from '../core/state';
import { askYesNo } from '../core/windows';
import { filesFromScan, withNativeGps } from './scan';
import { loadJobTracks, reloadTracks } from '../tracks/tracks';
import { applyStore, mergeKeywordStoreFrom, resetKeywordStore } from './keywordStore';

/** Set from the start of an open or merge to its end. */
export const opening = signal(false);
/** Bumped at the end of each open or merge, so the job is saved once afterwards. */
export const settled = signal(0);

export const SAVE_DELAY_MS = 1000;

/** The camera-card warning's text for the cards among the chosen folders. */
export function cardWarning(names: readonly string[]): string {
  const who = names.length === 1 ? `${names[0]} looks like a camera card` : `${names.join(', ')} look like camera cards`;
  return `${who}. Quenwick writes into the files and keeps a backup copy of each beside it, which changes what's on the card and can fill it. Copy the card to a drive first (with Quenwick's Offload, Hedge, ShotPut or the file manager) and add the copy.`;
}

/**
 * Listens, while the folders are read, to the scans' own counts ("scan-progress"), which become
 * the reading's: one entry per stage, in the order they first come. Answers the stop.
 */
function followScanProgress(): () => void {
  const listening = on('scan-progress', (p) => {
    const now = reading.value;
    if (!now) return;
    const at = now.findIndex((s) => s.stage === p.stage);
    reading.value = at < 0 ? [...now, p] : now.map((s, i) => (i === at ? p : s));
  });
  return () => void listening.then((stop) => stop()).catch(() => undefined);
}

/**
 * Reads the job's folders again: the stills and the clips at once. A failed clip scan is
 * logged and the stills are still listed.
 */
export async function scanFolders(): Promise<void> {
  const folders = job.value.folders;
  reading.value = [];
  const stopProgress = followScanProgress();
  try {
    const sidecars = job.value.kept.stillWrite === 'sidecar';
    const clips = scanVideos([...folders]).catch((e: unknown) => {
      addLog(`Couldn't read the clips: ${errorText(e)}`, 'error');
      return [];
    });
    const [records, videos] = await Promise.all([scanRaws([...folders], sidecars), clips]);
    const found = filesFromScan(records, videos);
    if (job.value.folders !== folders) return; // the folders changed meanwhile; that scan will tell
    const j = job.value;
    const nativeGps = withNativeGps(j.kept.nativeGps, records, sidecars);
    const kept = nativeGps.length === (Array.isArray(j.kept.nativeGps) ? j.kept.nativeGps.length : 0) ? j.kept : { ...j.kept, nativeGps };
    setJob({ ...j, files: found.files, cameras: found.cameras, kept });
    foldersRead.value = { folders, n: (foldersRead.value?.n ?? 0) + 1 };
    applyStore();
  } catch (e) {
    addLog(`Couldn't read the folders: ${errorText(e)}`, 'error');
  } finally {
    stopProgress();
    reading.value = null;
  }
}

async function workDirFor(name: string): Promise<string | null> {
  try {
    return await defaultWorkDir(name);
  } catch {
    return null;
  }
}

/** Adds folders to the job (a folder holding a saved job opens that job instead). */
export async function addFolders(chosen?: string[]): Promise<void> {
  let picked = chosen;
  if (!picked) {
    const answer = await dialog.open({
      title: 'Choose the folders of photos and clips (subfolders such as DCIM or 100LEICA are included)',
      directory: true,
      multiple: true,
    });
    if (!answer || answer.length === 0) return;
    picked = answer;
  }
  if (picked.length === 1 && (await fileExists(`${picked[0]}/${JOB_FILE_NAME}`).catch(() => false))) {
    await openJob(`${picked[0]}/${JOB_FILE_NAME}`);
    return;
  }
  const cards: string[] = [];
  for (const f of picked) if (await isCameraCard(f).catch(() => false)) cards.push(f);
  if (cards.length > 0) {
    const add = await askYesNo(cardWarning(cards.map(baseName)), { title: 'Camera card', yes: 'Add anyway', no: "Don't add" });
    if (!add) picked = picked.filter((f) => !cards.includes(f));
  }
  if (picked.length === 0) return;
  await startJob(withFolders(job.value.folders.length === 0 && Object.keys(job.value.kept).length === 0 ? newJob() : job.value, picked));
}

/**
 * Folders another feature hands to the job (an offload's verified copy, a folder another
 * copying tool left a note about): appended after the job's own, clearing no done step and
 * leaving the previews and exports folders as they are; the job file's path is set when the
 * job has none yet. Never opens another job, even when a folder holds one. A job without
 * folders starts from them as Add folders starts it.
 */
export async function appendFolders(handed: readonly string[]): Promise<void> {
  const fresh = handed.filter((f, i) => f !== '' && !job.value.folders.includes(f) && handed.indexOf(f) === i);
  if (fresh.length === 0) return;
  const j = job.value;
  if (j.folders.length === 0) {
    await startJob(withFolders(Object.keys(j.kept).length === 0 ? newJob() : j, fresh));
    return;
  }
  if (!jobFilePath.value) jobFilePath.value = (await placesFor(j.folders[0]!)).jobFile;
  const now = job.value;
  setJob({ ...now, folders: [...now.folders, ...fresh.filter((f) => !now.folders.includes(f))] });
  await scanFolders();
}

async function placesFor(first: string) {
  const work = await workDirFor(baseName(first));
  const beside = await fileExists(`${first}/Quenwick previews/quenwick-keywords.json`).catch(() => false);
  return jobPlaces(first, work, beside);
}

/** A job with its first folders: its job file, previews and exports folders set where still empty, then read. */
async function startJob(next: Job): Promise<void> {
  if (!jobFilePath.value || !next.previewsFolder || !next.exportsFolder) {
    const places = await placesFor(next.folders[0]!);
    next = { ...next, previewsFolder: next.previewsFolder || places.previews, exportsFolder: next.exportsFolder || places.exports };
    if (!jobFilePath.value) jobFilePath.value = places.jobFile;
  }
  setJob(next);
  await scanFolders();
}

/** Writes the job file now; the failure is the caller's to show. */
export async function saveJobNow(): Promise<void> {
  const path = jobFilePath.value;
  const j = job.value;
  if (!path || j.folders.length === 0 || opening.value) return;
  await writeTextFile(path, jobFileText(j, step.value, new Date()));
}

/** Saves the job a second after each change; a failure is logged and tried again on the next change. */
export function followJobChanges(): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  return effect(() => {
    void job.value;
    void jobFilePath.value;
    void step.value;
    void settled.value;
    if (opening.value) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      saveJobNow().catch((e: unknown) => addLog(`Couldn't save the job: ${errorText(e)}`, 'warn'));
    }, SAVE_DELAY_MS);
  });
}

/** The log line of a job opened: when it was saved, when its file says so readably. */
export function openedLine(savedAt: string): string {
  const when = savedAt ? new Date(savedAt) : null;
  return when && !Number.isNaN(when.getTime()) ? `Opened the job saved ${when.toLocaleString()}.` : 'Opened the job.';
}

async function readJobDocument(path: string, refusal: string) {
  const doc = jobDocument(await readTextFile(path));
  if (!doc) throw new Error(refusal);
  return doc;
}

/** Opens a saved job from its path, or from the chooser. A refused file leaves the open job as it is. */
export async function openJob(path?: string): Promise<void> {
  let file = path;
  if (!file) {
    const base = await workDirFor('x');
    const answer = await dialog.open({
      title: "Open a saved job: choose its quenwick-job.json (in Pictures › Quenwick › the job's folder)",
      defaultPath: base ? folderOf(base) : undefined,
      filters: [{ name: 'Quenwick job (quenwick-job.json)', extensions: ['json'] }],
    });
    if (!answer) return;
    file = answer;
  }
  let doc;
  try {
    doc = await readJobDocument(file, NOT_A_JOB_FILE);
  } catch (e) {
    const text = errorText(e);
    addLog(text === NOT_A_JOB_FILE ? text : `Couldn't open the job: ${text}`, 'error');
    showToast(text === NOT_A_JOB_FILE ? text : `Couldn't open the job: ${text}`);
    return;
  }
  if (job.value.folders.length > 0) await saveJobNow().catch(() => undefined);
  opening.value = true;
  try {
    const opened = openJobDocument(doc, job.value);
    resetKeywordStore();
    setJob(opened.job);
    jobFilePath.value = file;
    const notFull = opened.job.folders.filter((f) => !f.startsWith('/'));
    if (notFull.length > 0) addLog(`Some folders in this job aren't full paths: ${notFull.join(', ')}`, 'warn');
    step.value = opened.step;
    screen.value = 'steps';
    addLog(openedLine(opened.savedAt));
  } finally {
    opening.value = false;
    settled.value++;
  }
  await Promise.all([scanFolders(), loadJobTracks()]);
}

/** Merges a saved job into this one (the current job wins); without folders it opens the job instead. */
export async function mergeJob(path?: string): Promise<void> {
  let file = path;
  if (!file) {
    const answer = await dialog.open({
      title: 'Merge a saved job into this one: choose its quenwick-job.json',
      filters: [{ name: 'Quenwick job (quenwick-job.json)', extensions: ['json'] }],
    });
    if (!answer) return;
    file = answer;
  }
  if (job.value.folders.length === 0) return openJob(file);
  if (file === jobFilePath.value) return;
  opening.value = true;
  reading.value = [{ stage: 'Merging the job', done: 0, total: 0 }];
  let merged;
  try {
    const doc = await readJobDocument(file, "That isn't a Quenwick job file.");
    merged = { ...mergeJobDocument(job.value, doc), previewsFolder: typeof doc.outDir === 'string' ? doc.outDir : '' };
    setJob(merged.job);
  } catch (e) {
    addLog(`Couldn't merge the job: ${errorText(e)}`, 'error');
    return;
  } finally {
    opening.value = false;
    reading.value = null;
    settled.value++;
  }
  const name = baseName(folderOf(file));
  const c = merged.counts;
  addLog(
    `Merged the job "${name}": ${merged.newFolders.length} ${merged.newFolders.length === 1 ? 'folder' : 'folders'}, ${c.tracks} tracks, ${c.pins} pins, ${c.stars} stars, ${c.touchUps} touch-ups. The other job's file is unchanged.`,
  );
  showToast(`Merged "${name}" into this job.`);
  screen.value = 'overview';
  const otherPreviews = merged.previewsFolder;
  await Promise.all([scanFolders(), reloadTracks(new Map(), true), otherPreviews ? mergeKeywordStoreFrom(otherPreviews) : Promise.resolve()]);
}

/** Takes a folder out of the job: the done steps are cleared and the other folders read again. */
export async function removeFolder(folder: string): Promise<void> {
  if (!job.value.folders.includes(folder)) return;
  setJob({ ...job.value, folders: job.value.folders.filter((f) => f !== folder), stepsDone: [] });
  if (job.value.folders.length === 0) {
    setJob({ ...job.value, files: [], cameras: [] });
    return;
  }
  await scanFolders();
}
