// The job as one window's page holds it: folders, files, cameras, tracks and
// pins, the left-out list and the job file's path. The job feature fills it
// (reading folders, opening a saved job); the steps add positions, places and
// tags to the files. This module holds the records and the counts the frame
// derives from them; it never calls the back end.

import type { ClipRecord } from '../bridge/commands';
import { isObject } from '../settings/json';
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
  countryCode?: string;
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
  /** The scan found an untouched copy ExifTool kept of this file. */
  hasBackup?: boolean;
  /** A clip's record as the clip scan read it. */
  clip?: ClipRecord;
}

export interface CameraGroup {
  id: string;
  label: string;
  /** The body's serial number as the files give it, or "" when they give none. */
  serial: string;
  /** Seconds added to the camera's times to reach UTC (GPS time); null while not set. */
  clockOffsetSeconds: number | null;
  clockMode: string | null;
}

export interface Track {
  /** The file's name. */
  name: string;
  kind: string;
  points: number;
  /** Who carried the device (the same as `carriedBy`), for the screens that group by carrier. */
  crew?: string;
  /** The file's full path, as the job file's `tracks` holds it. */
  path?: string;
  /** First and last point time, seconds since 1970 UTC. */
  start?: number;
  end?: number;
  carriedBy?: string;
}

/** A track as the job file's `tracks` holds it. */
export interface SavedTrack {
  path: string;
  kind: 'gpx' | 'timeline';
  carriedBy?: string;
}

/** The job file's track entries that are usable: a path, and "gpx" or "timeline". */
export function savedTracks(job: Pick<Job, 'kept'>): SavedTrack[] {
  const list = Array.isArray(job.kept.tracks) ? job.kept.tracks : [];
  const out: SavedTrack[] = [];
  for (const e of list) {
    if (!isObject(e) || typeof e.path !== 'string' || e.path === '') continue;
    const t: SavedTrack = { path: e.path, kind: e.kind === 'timeline' ? 'timeline' : 'gpx' };
    if (typeof e.carriedBy === 'string' && e.carriedBy.trim() !== '') t.carriedBy = e.carriedBy;
    out.push(t);
  }
  return out;
}

/** How many entries of the companion app's shot log the job holds. */
export function fieldLogCount(job: Pick<Job, 'kept'>): number {
  return Array.isArray(job.kept.fieldLogs) ? job.kept.fieldLogs.length : 0;
}

/** What the on-set and sound logs say of one clip; each field only when a row gave it. */
export interface LogDetails {
  scene?: string;
  take?: string;
  notes?: string;
  circled?: boolean;
  keywords?: string[];
}

/** The details of the job's clips by path, as the job file's `logValues` holds them. */
export type LogValues = Record<string, LogDetails>;

function logDetailsOf(e: unknown): LogDetails | null {
  if (!isObject(e)) return null;
  const d: LogDetails = {};
  for (const k of ['scene', 'take', 'notes'] as const) if (typeof e[k] === 'string') d[k] = e[k] as string;
  if (typeof e.circled === 'boolean') d.circled = e.circled;
  if (Array.isArray(e.keywords)) d.keywords = e.keywords.filter((k): k is string => typeof k === 'string');
  return d;
}

/** The details of the job file's `logValues`; entries of the wrong shape are left out of the reading. */
export function logValuesOf(v: unknown): LogValues {
  const out: LogValues = {};
  if (!isObject(v)) return out;
  for (const [path, e] of Object.entries(v)) {
    const d = logDetailsOf(e);
    if (d) out[path] = d;
  }
  return out;
}

/** One clip's log details, or none. */
export function clipLogDetails(job: Pick<Job, 'kept'>, path: string): LogDetails | null {
  return isObject(job.kept.logValues) ? logDetailsOf(job.kept.logValues[path]) : null;
}

/** How many clips the job's on-set and sound logs gave details. */
export function logValueCount(job: Pick<Job, 'kept'>): number {
  return isObject(job.kept.logValues) ? Object.keys(job.kept.logValues).length : 0;
}

/** How many named places the job holds. */
export function namedPlaceCount(job: Pick<Job, 'kept'>): number {
  return Array.isArray(job.kept.namedPlaces) ? job.kept.namedPlaces.length : 0;
}

/** A carrier's name as tracks are grouped by: trimmed, inner white space made one blank, lower case. */
export function carrierKey(name: string): string {
  return name.trim().replace(/\s+/g, ' ').toLowerCase();
}

/** A map pin as the job file's `pins` holds it: the files placed at it by path. */
export interface Pin {
  id: string;
  name: string;
  lat: number;
  lon: number;
  paths: string[];
}

/** The job's pins: the job file's `pins` entries that have a position. */
export function jobPins(job: Pick<Job, 'kept'>): Pin[] {
  const list = Array.isArray(job.kept.pins) ? job.kept.pins.filter(isObject) : [];
  return list
    .filter((p) => typeof p.lat === 'number' && typeof p.lon === 'number')
    .map((p) => ({
      id: String(p.id ?? ''),
      name: typeof p.name === 'string' ? p.name : '',
      lat: p.lat as number,
      lon: p.lon as number,
      paths: Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [],
    }));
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
  /**
   * The job file's other keys, as the file holds them, for the features that
   * own them; saving writes them back unchanged, so nothing a feature of
   * another build wrote is lost.
   */
  kept: Record<string, unknown>;
}

export function emptyJob(): Job {
  return {
    folders: [],
    files: [],
    cameras: [],
    tracks: [],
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
    kept: {},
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

/** Whether a file's position is in the file (the camera's, or one this job saved into it), not one waiting to be saved. */
export const inFile = (f: Pick<JobFile, 'position'>): boolean => f.position?.source === 'camera' || f.position?.source === 'saved';

function hasPlace(p: PlaceNames | null): boolean {
  return !!p && !!(p.named || p.location || p.city || p.state || p.country);
}

export interface FactsContext {
  media: MediaShown;
  geminiWanted: boolean;
  keySaved: boolean;
  previewsRunning: { done: number; total: number } | null;
  /** The cameras' own positions give the job a track (the photo track has points). */
  photoTrack: boolean;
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
  let stillsSavedInto = 0;
  for (const f of files) {
    const still = f.kind === 'still';
    if (still) stills++;
    else clips++;
    const src = f.position?.source;
    const own = inFile(f);
    if (own) filesWithGps++;
    if (!f.position) filesUnplaced++;
    if (still && (src === 'pin' || src === 'track')) positionsWaiting++;
    if (still && own) stillsWithGps++;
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
    if (still && (f.hasBackup || src === 'saved' || f.tag?.written)) stillsSavedInto++;
  }
  const camerasUnset = camerasWithoutClock(job).length;
  return {
    hasFolders,
    files: files.length,
    stills,
    clips,
    hasTrack: job.tracks.length > 0 || ctx.photoTrack,
    pins: jobPins(job).length,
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
    stillsSavedInto,
    videoShown: ctx.media.video,
    clipsExported: job.clipsExported,
  };
}

/** Labels of the job's cameras (with active files) that have no clock setting yet. */
export function camerasWithoutClock(job: Pick<Job, 'files' | 'leftOut' | 'cameras'>): string[] {
  const used = new Set(activeFiles(job).map((f) => f.camera));
  return job.cameras.filter((c) => used.has(c.id) && c.clockOffsetSeconds === null).map((c) => c.label);
}

// ---- The job file, quenwick-job.json ----

export const JOB_FILE_NAME = 'quenwick-job.json';
export const NOT_A_JOB_FILE =
  "That isn't a Quenwick job file. A saved job is the quenwick-job.json inside Pictures › Quenwick › the job's folder. To start a new job from photos and clips, use Add folders of photos and clips.";

type Json = unknown;
const PROTECTION_WORDS = ['rhino', 'rhinoceros', 'pangolin', 'den', 'nest', 'roost', 'burrow'];
const EXPORT_FORMATS = { shotLog: true, resolve: true, fcp: true, avid: true, premiere: true, xmp: false, manifest: false };
const PEOPLE = { on: false, faces: [], groups: [], notIn: {}, nameKeywords: true };

/**
 * The keys the job's own fields don't hold, in the file's order, each with the
 * value a job opened without it takes (a fresh copy each time). The job's own
 * fields sit between them at their places (see `jobFileText`).
 */
const KEPT_DEFAULTS: [string, () => Json][] = [
  ['workspace', () => undefined],
  ['edits', () => ({})],
  ['tracks', () => []],
  ['usePhotoTrack', () => true],
  ['nativeGps', () => []],
  ['clocks', () => ({})],
  ['maxGapMin', () => 30],
  ['skipTagged', () => true],
  ['pins', () => []],
  ['maxPx', () => 2048],
  ['framesPerMin', () => 3],
  ['logBoost', () => true],
  ['exportFormats', () => ({ ...EXPORT_FORMATS })],
  ['placeGroups', () => ({})],
  ['photoPlace', () => ({})],
  ['locationKeyword', () => true],
  ['cameraCredit', () => ({})],
  ['cardCredit', () => ({})],
  ['fills', () => []],
  ['kitNotes', () => ({})],
  ['kitAlias', () => ({})],
  ['crewShotList', () => []],
  ['crew', () => []],
  ['cameraSplits', () => ({})],
  ['pickFirst', () => false],
  ['picks', () => ({})],
  ['picksSaved', () => ({})],
  // The frames rejected in the picker, by path; a job file without it has none rejected.
  ['rejects', () => []],
  ['captionDateline', () => false],
  ['namedPlaces', () => []],
  ['protection', () => ({ on: true, words: [...PROTECTION_WORDS], mode: 'round', inFiles: true })],
  ['sentLog', () => []],
  ['confidential', () => false],
  ['fieldLogs', () => []],
  ['fieldReleases', () => []],
  ['releaseCovers', () => ({})],
  ['fieldTakes', () => []],
  ['stockCategories', () => ''],
  ['stockEditorial', () => false],
  ['findParks', () => true],
  ['writeCredits', () => true],
  ['writePlaces', () => true],
  ['keepExisting', () => false],
  ['includeCaptions', () => true],
  ['keywordMode', () => 'keep'],
  ['stillWrite', () => 'inside'],
  ['rawWriteOk', () => false],
  ['logValues', () => ({})],
  ['people', () => structuredClone(PEOPLE)],
];

/** The file's key order; the job's own fields are named by their file keys. */
const KEY_ORDER = [
  'version', 'savedAt', 'workspace', 'edits', 'folders', 'tracks', 'usePhotoTrack', 'nativeGps', 'clocks',
  'maxGapMin', 'skipTagged', 'pins', 'outDir', 'exportDir', 'maxPx', 'framesPerMin', 'logBoost', 'exportFormats',
  'model', 'job', 'placeGroups', 'photoPlace', 'client', 'locationKeyword', 'cameraCredit', 'cardCredit', 'fills',
  'kitNotes', 'kitAlias', 'crewShotList', 'crew', 'setupDone', 'cameraSplits', 'excluded', 'pickFirst', 'picks',
  'picksSaved', 'rejects', 'captionDateline', 'namedPlaces', 'protection', 'sentLog', 'confidential', 'fieldLogs',
  'fieldReleases', 'releaseCovers', 'fieldTakes', 'stockCategories', 'stockEditorial', 'findParks', 'writeCredits',
  'writePlaces', 'keepExisting', 'includeCaptions', 'keywordMode', 'stillWrite', 'rawWriteOk', 'logValues',
  'people', 'done', 'step',
];

const KEPT_KEYS = new Set(KEPT_DEFAULTS.map(([k]) => k));

/** The values a new job starts with for the kept keys. */
export function newJobKept(): Record<string, unknown> {
  const kept: Record<string, unknown> = {};
  for (const [k, d] of KEPT_DEFAULTS) {
    const v = d();
    if (v !== undefined) kept[k] = v;
  }
  return kept;
}

/** A new job: nothing in it, the set-up not done, the kept keys at their defaults. */
export function newJob(): Job {
  return { ...emptyJob(), kept: newJobKept() };
}

/** The job file's parsed object, when it is one: version 1 and a folders list. */
export function jobDocument(text: string): Record<string, Json> | null {
  let doc: Json;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isObject(doc) || doc.version !== 1 || !Array.isArray(doc.folders)) return null;
  return doc;
}

function text(v: Json, dflt: string): string {
  return typeof v === 'string' ? v : dflt;
}

/** The job a job file holds, with its step clamped to 0..8; `current` gives the values kept across opening. */
export function openJobDocument(doc: Record<string, Json>, current: Job): { job: Job; step: number; savedAt: string } {
  const kept: Record<string, unknown> = {};
  for (const [k, d] of KEPT_DEFAULTS) {
    const v = k in doc ? doc[k] : d();
    if (v !== undefined) kept[k] = v;
  }
  const currentFormats = isObject(current.kept.exportFormats) ? current.kept.exportFormats : EXPORT_FORMATS;
  kept.exportFormats = { ...EXPORT_FORMATS, ...currentFormats, ...(isObject(doc.exportFormats) ? doc.exportFormats : {}) };
  kept.people = { ...structuredClone(PEOPLE), ...(isObject(doc.people) ? doc.people : {}) };
  if (doc.keywordMode !== 'keep' && doc.keywordMode !== 'replace') kept.keywordMode = 'keep';
  const numbers = (v: Json) => (Array.isArray(v) ? v.filter((n): n is number => typeof n === 'number') : []);
  const texts = (v: Json) => (Array.isArray(v) ? v.filter((n): n is string => typeof n === 'string') : []);
  const rawStep = typeof doc.step === 'number' && Number.isFinite(doc.step) ? Math.trunc(doc.step) : 0;
  return {
    job: {
      ...emptyJob(),
      folders: texts(doc.folders),
      leftOut: texts(doc.excluded),
      reference: text(doc.job, ''),
      client: text(doc.client, ''),
      previewsFolder: text(doc.outDir, ''),
      exportsFolder: text(doc.exportDir, ''),
      stepsDone: [...new Set(numbers(doc.done))],
      setupClosed: typeof doc.setupDone === 'boolean' ? doc.setupDone : true,
      geminiModel: text(doc.model, current.geminiModel),
      kept,
    },
    step: Math.min(8, Math.max(0, rawStep)),
    savedAt: text(doc.savedAt, ''),
  };
}

/** The job file's text: its keys in order, one space of indentation. */
export function jobFileText(job: Job, step: number, now: Date): string {
  const own: Record<string, Json> = {
    version: 1,
    savedAt: now.toISOString(),
    folders: job.folders,
    outDir: job.previewsFolder,
    exportDir: job.exportsFolder,
    model: job.geminiModel,
    job: job.reference,
    client: job.client,
    setupDone: job.setupClosed,
    excluded: job.leftOut,
    done: [...job.stepsDone].sort((a, b) => a - b),
    step,
  };
  const out: Record<string, Json> = {};
  for (const k of KEY_ORDER) {
    const v = KEPT_KEYS.has(k) ? job.kept[k] : own[k];
    if (v === undefined) continue;
    if ((k === 'workspace' && v === null) || (k === 'edits' && isObject(v) && Object.keys(v).length === 0)) continue;
    out[k] = v;
  }
  return JSON.stringify(out, null, 1);
}

/** The job with these folders added after its own (no duplicates); the done steps are cleared. */
export function withFolders(job: Job, added: readonly string[]): Job {
  const folders = [...job.folders];
  for (const f of added) if (!folders.includes(f)) folders.push(f);
  return { ...job, folders, stepsDone: [] };
}

/** Where a job's files go, from its first folder and `default_work_dir`'s answer (null when it failed). */
export function jobPlaces(firstFolder: string, workDir: string | null, keywordsBesideFolder: boolean) {
  const work = workDir ?? `${firstFolder}/Quenwick`;
  return {
    jobFile: workDir ? `${workDir}/${JOB_FILE_NAME}` : `${firstFolder}/Quenwick exports/${JOB_FILE_NAME}`,
    previews: keywordsBesideFolder ? `${firstFolder}/Quenwick previews` : `${work}/previews`,
    exports: `${work}/exports`,
  };
}

export interface MergeOutcome {
  job: Job;
  newFolders: string[];
  /** Entries of the other file's tracks, pins, picks and edits, for the log line. */
  counts: { tracks: number; pins: number; stars: number; touchUps: number };
}

function size(v: Json): number {
  return Array.isArray(v) ? v.length : isObject(v) ? Object.keys(v).length : 0;
}

function union(cur: Json, other: Json): Json {
  return { ...(isObject(other) ? other : {}), ...(isObject(cur) ? cur : {}) };
}

function appendNew(cur: Json, other: Json, key: (e: Json) => string): Json[] {
  const list = Array.isArray(cur) ? [...cur] : [];
  const seen = new Set(list.map(key));
  for (const e of Array.isArray(other) ? other : []) {
    const k = key(e);
    if (!seen.has(k)) {
      seen.add(k);
      list.push(e);
    }
  }
  return list;
}

const field = (name: string) => (e: Json) => (isObject(e) ? JSON.stringify(e[name] ?? null) : JSON.stringify(e));

/** By id: a new id is added, an existing one replaced by the other job's entry; sorted by `t`. */
function byId(cur: Json, other: Json): Json[] {
  const out = new Map<string, Json>();
  for (const e of Array.isArray(cur) ? cur : []) out.set(field('id')(e), e);
  for (const e of Array.isArray(other) ? other : []) out.set(field('id')(e), e);
  const t = (e: Json) => (isObject(e) && typeof e.t === 'number' ? e.t : 0);
  return [...out.values()].sort((a, b) => t(a) - t(b));
}

/**
 * Another job merged into this one. The current job wins every conflict,
 * except releases and takes of the companion app, which the other job's
 * entry of the same id replaces (its copy may be the later one).
 */
export function mergeJobDocument(current: Job, doc: Record<string, Json>): MergeOutcome {
  const k = { ...current.kept };
  const o = (key: string) => doc[key];
  k.nativeGps = appendNew(k.nativeGps, o('nativeGps'), (e) => JSON.stringify(Array.isArray(e) ? e[0] : e));
  for (const key of ['clocks', 'placeGroups', 'photoPlace', 'cameraCredit', 'cardCredit', 'kitNotes', 'kitAlias',
    'cameraSplits', 'picks', 'picksSaved', 'edits', 'logValues', 'releaseCovers']) {
    k[key] = union(k[key], o(key));
  }
  k.pins = appendNew(k.pins, o('pins'), field('id'));
  k.rejects = appendNew(k.rejects, o('rejects'), (e) => JSON.stringify(e));
  k.fills = appendNew(k.fills, o('fills'), (e) => JSON.stringify(e));
  k.fieldLogs = appendNew(k.fieldLogs, o('fieldLogs'), (e) => JSON.stringify(e));
  k.crew = appendNew(k.crew, o('crew'), field('name'));
  k.namedPlaces = appendNew(k.namedPlaces, o('namedPlaces'), field('name'));
  k.pickFirst = k.pickFirst === true || o('pickFirst') === true;
  k.fieldReleases = byId(k.fieldReleases, o('fieldReleases'));
  k.fieldTakes = byId(k.fieldTakes, o('fieldTakes'));
  const cp = isObject(k.people) ? k.people : structuredClone(PEOPLE);
  const op = isObject(o('people')) ? (o('people') as Record<string, Json>) : {};
  const notIn: Record<string, Json> = { ...(isObject(cp.notIn) ? cp.notIn : {}) };
  for (const [face, list] of Object.entries(isObject(op.notIn) ? op.notIn : {})) {
    notIn[face] = [...new Set([...(Array.isArray(notIn[face]) ? (notIn[face] as Json[]) : []), ...(Array.isArray(list) ? list : [])])];
  }
  k.people = {
    ...cp,
    on: cp.on === true || op.on === true,
    faces: appendNew(cp.faces, op.faces, field('id')),
    groups: appendNew(cp.groups, op.groups, field('id')),
    notIn,
  };
  const otherTracks = Array.isArray(o('tracks')) ? (o('tracks') as Json[]) : [];
  k.tracks = appendNew(k.tracks, otherTracks, field('path'));
  const otherFolders = Array.isArray(o('folders')) ? (o('folders') as Json[]).filter((f): f is string => typeof f === 'string') : [];
  const newFolders = otherFolders.filter((f, i) => !current.folders.includes(f) && otherFolders.indexOf(f) === i);
  const leftOut = [...new Set([...current.leftOut, ...(Array.isArray(o('excluded')) ? (o('excluded') as Json[]).filter((p): p is string => typeof p === 'string') : [])])];
  return {
    job: {
      ...current,
      folders: [...current.folders, ...newFolders],
      leftOut,
      reference: current.reference || text(o('job'), ''),
      client: current.client || text(o('client'), ''),
      kept: k,
    },
    newFolders,
    counts: { tracks: otherTracks.length, pins: size(o('pins')), stars: size(o('picks')), touchUps: size(o('edits')) },
  };
}
