// The job as one window's page holds it: folders, files, cameras, tracks and
// pins, the left-out list and the job file's path. The job feature fills it
// (reading folders, opening a saved job); the steps add positions, places and
// tags to the files. This module holds the records and the counts the frame
// derives from them; it never calls the back end.

import type { MediaShown, StepFacts } from './steps';

export type FileKind = 'still' | 'clip';

/** Where a file's position comes from. */
export type PositionSource =
  | 'camera' // came with the file
  | 'saved' // saved into the file by this job
  | 'pin' // placed by hand, not saved yet
  | 'track'; // worked out from the track, not saved yet

export interface Position {
  lat: number;
  lon: number;
  source: PositionSource;
  /** Name of the pin the position came from, when it came from one. */
  pinName?: string;
}

export interface PlaceNames {
  named?: string; // a named place (boundary, pin name)
  location?: string;
  city?: string;
  state?: string;
  country?: string;
}

/** The keywords step's record of one file. */
export interface TagRecord {
  keywords: string[];
  caption: string;
  headline: string;
  rating: number | null;
  approved: boolean;
  written: boolean;
  error: string; // empty when tagging worked
}

export interface JobFile {
  path: string;
  name: string;
  kind: FileKind;
  /** Capture time as the camera wrote it ("2024:05:01 09:30:00"), or "". */
  captured: string;
  /** The file's own time zone, minutes east of UTC, when the file names one. */
  tzOffsetMinutes: number | null;
  /** Id of the camera group. */
  camera: string;
  position: Position | null;
  place: PlaceNames | null;
  tag: TagRecord | null;
  keywordsInFile: string[];
  speechSummary: string;
  /** Path of the preview picture, or "". */
  preview: string;
  hasSound: boolean;
  transcript: string;
}

export interface CameraGroup {
  id: string;
  label: string;
  /** Seconds the camera's clock runs ahead of UTC; null while not set. */
  clockOffsetSeconds: number | null;
  clockMode: string | null;
}

export interface Track {
  name: string;
  kind: string;
  points: number;
  crew?: string;
}

export interface Pin {
  name: string;
  lat: number;
  lon: number;
}

export interface StepFailure {
  path: string;
  message: string;
}

export interface Job {
  folders: string[];
  files: JobFile[];
  cameras: CameraGroup[];
  tracks: Track[];
  pins: Pin[];
  /** Paths of files the user left out; they drop out of every step. */
  leftOut: string[];
  reference: string;
  client: string;
  exportsFolder: string;
  previewsFolder: string;
  /** Steps the user marked done. */
  stepsDone: number[];
  failures: Record<number, StepFailure[]>;
  clipsExported: boolean;
  /** The overview's "Set up this job" block was done or skipped; it stays hidden until asked for. */
  setupClosed: boolean;
  /** The Gemini model the job's cloud features ask for. */
  geminiModel: string;
}

export function emptyJob(): Job {
  return {
    folders: [],
    files: [],
    cameras: [],
    tracks: [],
    pins: [],
    leftOut: [],
    reference: '',
    client: '',
    exportsFolder: '',
    previewsFolder: '',
    stepsDone: [],
    failures: {},
    clipsExported: false,
    setupClosed: false,
    geminiModel: 'gemini-2.5-flash',
  };
}

/** The last part of a path, ignoring a trailing slash. */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  const i = trimmed.lastIndexOf('/');
  return i < 0 ? trimmed : trimmed.slice(i + 1);
}

/** The path without its last part ("" for a bare name). */
export function folderOf(path: string): string {
  const i = path.lastIndexOf('/');
  if (i < 0) return '';
  return i === 0 ? '/' : path.slice(0, i);
}

/** The job's name: its reference, else the first folder's name, else "Job". */
export function jobName(job: Pick<Job, 'reference' | 'folders'>): string {
  const ref = job.reference.trim();
  if (ref) return ref;
  const first = job.folders[0];
  const name = first ? baseName(first) : '';
  return name || 'Job';
}

/** "{job name} · Quenwick" while the job has folders, else "Quenwick". */
export function windowTitle(job: Pick<Job, 'reference' | 'folders'>): string {
  return job.folders.length > 0 ? `${jobName(job)} · Quenwick` : 'Quenwick';
}

/** The files every step works on: all but the left-out ones. */
export function activeFiles(job: Pick<Job, 'files' | 'leftOut'>): JobFile[] {
  if (job.leftOut.length === 0) return job.files;
  const out = new Set(job.leftOut);
  return job.files.filter((f) => !out.has(f.path));
}

/** What the job holds, for the media rule of the workspace. */
export function jobMediaCounts(job: Pick<Job, 'files' | 'leftOut'>): { stills: number; clips: number } {
  let stills = 0;
  let clips = 0;
  for (const f of activeFiles(job)) {
    if (f.kind === 'still') stills++;
    else clips++;
  }
  return { stills, clips };
}

function hasPlace(p: PlaceNames | null): boolean {
  return !!p && !!(p.named || p.location || p.city || p.state || p.country);
}

export interface FactsContext {
  media: MediaShown;
  geminiWanted: boolean;
  keySaved: boolean;
  previewsRunning: { done: number; total: number } | null;
}

/** Counts for the rail's step states, from the job's active files. */
export function stepFacts(job: Job, ctx: FactsContext): StepFacts {
  const files = activeFiles(job);
  const hasFolders = job.folders.length > 0;
  let stills = 0;
  let clips = 0;
  let filesWithGps = 0;
  let filesUnplaced = 0;
  let positionsWaiting = 0;
  let stillsWithGps = 0;
  let filesWithPlaces = 0;
  let previewsMade = 0;
  let tagged = 0;
  let approved = 0;
  let previewsUntagged = 0;
  let approvedStills = 0;
  let approvedUnsaved = 0;
  let keywordsSaved = 0;
  for (const f of files) {
    const still = f.kind === 'still';
    if (still) stills++;
    else clips++;
    const src = f.position?.source;
    const inFile = src === 'camera' || src === 'saved';
    if (inFile) filesWithGps++;
    if (!f.position) filesUnplaced++;
    if (still && (src === 'pin' || src === 'track')) positionsWaiting++;
    if (still && inFile) stillsWithGps++;
    if (hasPlace(f.place)) filesWithPlaces++;
    if (f.preview) previewsMade++;
    const ok = f.tag !== null && !f.tag.error;
    if (ok) {
      tagged++;
      if (f.tag!.approved) approved++;
    } else if (f.preview) {
      previewsUntagged++;
    }
    if (still && ok && f.tag!.approved) {
      approvedStills++;
      if (!f.tag!.written) approvedUnsaved++;
    }
    if (still && f.tag?.written) keywordsSaved++;
  }
  const camerasUnset = camerasWithoutClock(job).length;
  return {
    hasFolders,
    files: files.length,
    stills,
    clips,
    hasTrack: job.tracks.length > 0,
    pins: job.pins.length,
    camerasUnset,
    filesWithGps,
    filesUnplaced,
    positionsWaiting,
    stillsWithGps,
    step4Done: job.stepsDone.includes(4),
    step4Failures: job.failures[4]?.length ?? 0,
    filesWithPlaces,
    previewsRunning: ctx.previewsRunning,
    previewsMade,
    // Every file of the shown media wants a preview.
    previewsWanted: (ctx.media.stills ? stills : 0) + (ctx.media.video ? clips : 0),
    tagged,
    approved,
    previewsUntagged,
    geminiWanted: ctx.geminiWanted,
    keySaved: ctx.keySaved,
    approvedStills,
    approvedUnsaved,
    keywordsSaved,
    videoShown: ctx.media.video,
    clipsExported: job.clipsExported,
  };
}

/** Labels of the job's cameras (with active files) that have no clock setting yet. */
export function camerasWithoutClock(job: Pick<Job, 'files' | 'leftOut' | 'cameras'>): string[] {
  const used = new Set(activeFiles(job).map((f) => f.camera));
  return job.cameras.filter((c) => used.has(c.id) && c.clockOffsetSeconds === null).map((c) => c.label);
}
