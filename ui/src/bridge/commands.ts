// The program's commands, one method each, named in camelCase after the command. Answers
// whose shape the page relies on are checked here, so every screen gets the same values.
import { invoke } from './index';

// The GPX files opened with the program since the last call, in arrival order.
export const takeOpenedFiles = () => invoke<string[]>('take_opened_files');

// Settings files in the application's configuration folder: the text, or null when missing.
export const loadAppFile = (name: string) => invoke<string | null>('load_app_file', { name });
// Saves of one file go to the program one at a time, in the order the page made them: the
// program may run two saves at once, and the later choice must be the one that stays. A save
// waits for the one before it to answer, whether that succeeded or failed.
const lastSave = new Map<string, Promise<unknown>>();
export function saveAppFile(name: string, contents: string): Promise<null> {
  const before = lastSave.get(name) ?? Promise.resolve();
  const save = before.catch(() => undefined).then(() => invoke<null>('save_app_file', { name, contents }));
  lastSave.set(name, save);
  return save;
}

// Guarded file access (absolute paths, listed extensions only).
export const writeTextFile = (path: string, contents: string) => invoke<null>('write_text_file', { path, contents });
export const revealInFinder = (path: string) => invoke<null>('reveal_in_finder', { path });
// The folder a job of this name works in when it has none of its own.
export const defaultWorkDir = (job: string) => invoke<string>('default_work_dir', { job });
// Opens the user's mail program with a mailto URL to the support address.
export const openProblemReport = (url: string) => invoke<null>('open_problem_report', { url });

// ExifTool's version text ("-ver"), or the runner's error text when it can't start.
export const exiftoolVersion = () => invoke<string>('exiftool_version');

export interface KeyStatus {
  saved: boolean;
  ending: string | null;
  label: string | null;
}

// Whether a key of the cloud AI service is saved, its last four characters and its label;
// anything malformed counts as no key.
export async function apiKeyStatus(): Promise<KeyStatus> {
  const s = await invoke<{ saved?: unknown; ending?: unknown; label?: unknown } | null>('api_key_status');
  return {
    saved: s?.saved === true,
    ending: typeof s?.ending === 'string' ? s.ending : null,
    label: typeof s?.label === 'string' ? s.label : null,
  };
}

export interface OffloadLive {
  running: unknown[];
  finished: unknown[];
}

// The offloads running in this process and the finished ones not acknowledged yet.
export async function offloadLive(): Promise<OffloadLive> {
  const live = await invoke<{ running?: unknown; finished?: unknown } | null>('offload_live');
  return {
    running: Array.isArray(live?.running) ? live.running : [],
    finished: Array.isArray(live?.finished) ? live.finished : [],
  };
}
// Opens a page of the maker's site in the browser.
export const openSite = (url: string) => invoke<null>('open_site', { url });

// Stores the cloud AI service's key (trimmed) and whose it is in the desktop's keyring.
export const saveApiKey = (key: string, label: string) => invoke<null>('save_api_key', { key, label });
// Removes the stored key and its label; nothing stored counts as done.
export const deleteApiKey = () => invoke<null>('delete_api_key');
// Tries the stored key against the service and the model: the success text, or the failure's.
export const testApiKey = (model: string) => invoke<string>('test_api_key', { model });

// Offload control. Answers are handed on as the program sends them; the offload screens read them.
// The mounted volumes: name, path, free, volume, looksLikeCard, system.
export const offloadVolumes = () => invoke<unknown>('offload_volumes');
// Mounts a card read-only where it can: {path, readOnly, note}; the card may now be at another path.
export const offloadProtect = (path: string) => invoke<unknown>('offload_protect', { path });
// The card's identity, its earlier offload and whether it is being copied already.
export const offloadCheckCard = (path: string) => invoke<unknown>('offload_check_card', { path });
// One check per destination folder, in order, for one source (may be "").
export const offloadCheckDests = (source: string, dests: string[], bytes: number, biggest: number) =>
  invoke<unknown>('offload_check_dests', { source, dests, bytes, biggest });
// The remembered speeds of cards and drives, by key.
export const offloadSpeeds = () => invoke<unknown>('offload_speeds');
// The cameras the card's files name, in kind order.
export const offloadCardCamera = (path: string) => invoke<unknown>('offload_card_camera', { path });
// The card folders inside a folder (a shooter's drive).
export const offloadFindCards = (path: string) => invoke<unknown>('offload_find_cards', { path });
// Measures the cards' read speed and the drives' write and read-back speeds.
export const offloadSetupCheck = (sources: string[], dests: string[]) => invoke<unknown>('offload_setup_check', { sources, dests });
// The offload queue: its state, adding items, reordering or removing entries, pausing, starting.
export const offloadQueueGet = () => invoke<unknown>('offload_queue_get');
export const offloadQueueAdd = (items: unknown[]) => invoke<unknown>('offload_queue_add', { items });
export const offloadQueueEdit = (key: string, action: string) => invoke<unknown>('offload_queue_edit', { key, action });
export const offloadQueueStart = () => invoke<null>('offload_queue_start');
// True when a running offload of that id was told to stop.
export const offloadCancel = (id: string) => invoke<boolean>('offload_cancel', { id });
// The finished offload is no longer reported by offload_live.
export const offloadSeen = (id: string) => invoke<null>('offload_seen', { id });
export const offloadHistory = () => invoke<unknown>('offload_history');
export const offloadOutcome = (id: string) => invoke<unknown>('offload_outcome', { id });
// Marks an offload's warnings read (or not); the updated history row.
export const offloadAck = (id: string, read: boolean) => invoke<unknown>('offload_ack', { id, read });
export const offloadEject = (path: string) => invoke<null>('offload_eject', { path });
export const openReport = (path: string) => invoke<null>('open_report', { path });
// Opens a report made by the page in a report window of the program's own, to print it.
export const printReport = (path: string) => invoke<null>('print_report', { path });
// The notes another offload tool left in the offload inbox, and filing one away once handled.
export const offloadInboxList = () => invoke<unknown>('offload_inbox_list');
export const offloadInboxDone = (name: string) => invoke<null>('offload_inbox_done', { name });
// The offload records (the offloads' history rows and outcomes) found in these folders.
export const readOffloadRecords = (targets: string[]) => invoke<unknown>('read_offload_records', { targets });

// Quenwick Field: its days, the folder chosen for it (null while the usual one is used),
// choosing one (none: the usual one again) and sending a client's named places to the phones.
export const fieldInfo = () => invoke<unknown>('field_info');
export const fieldFolder = () => invoke<string | null>('field_folder');
export const setFieldFolder = (path?: string) => invoke<null>('set_field_folder', path === undefined ? {} : { path });
export interface PlacesSent {
  path?: string;
  phones?: { device: string; ok: boolean; error?: string }[];
}
export const writeFieldPlaces = (client: string, geojson: string) => invoke<PlacesSent | null>('write_field_places', { client, geojson });

// A logo for the shoot report (PNG, JPEG or SVG of 500 KB or less) as a data URL.
export const readLogo = (path: string) => invoke<string>('read_logo', { path });


// Jobs. Reading a text file (the guarded extensions only) and asking whether a path exists.
export const readTextFile = (path: string) => invoke<string>('read_text_file', { path });
export const fileExists = (path: string) => invoke<boolean>('file_exists', { path });
// Whether a folder is (on) a camera card.
export const isCameraCard = (path: string) => invoke<boolean>('is_camera_card', { path });

// One still as the photo scan reads it.
export interface PhotoRecord {
  path: string;
  fileName: string;
  make: string;
  model: string;
  serial: string;
  captured: string | null;
  tzOffset: string | null;
  lat: number | null;
  lon: number | null;
  keywords: string[];
  caption: string | null;
  hasBackup: boolean;
  /** The XMP sidecar beside a RAW file, when there is one. */
  sidecar: string | null;
}

function photoRecord(r: unknown): PhotoRecord | null {
  if (typeof r !== 'object' || r === null) return null;
  const o = r as Record<string, unknown>;
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  if (typeof o.path !== 'string') return null;
  return {
    path: o.path,
    fileName: s(o.fileName),
    make: s(o.make),
    model: s(o.model),
    serial: s(o.serial),
    captured: typeof o.captured === 'string' ? o.captured : null,
    tzOffset: typeof o.tzOffset === 'string' ? o.tzOffset : null,
    lat: n(o.lat),
    lon: n(o.lon),
    keywords: Array.isArray(o.keywords) ? o.keywords.filter((k): k is string => typeof k === 'string') : [],
    caption: typeof o.caption === 'string' ? o.caption : null,
    hasBackup: o.hasBackup === true,
    sidecar: typeof o.sidecar === 'string' ? o.sidecar : null,
  };
}

// The stills in the folders and their subfolders, read through ExifTool; records of the wrong shape drop out.
// With `sidecars`, what the XMP sidecars beside RAW files hold counts as theirs.
export async function scanRaws(folders: string[], sidecars = false): Promise<PhotoRecord[]> {
  const list = await invoke<unknown>('scan_raws', sidecars ? { folders, sidecars } : { folders });
  return Array.isArray(list) ? list.map(photoRecord).filter((p): p is PhotoRecord => p !== null) : [];
}

/** How many media files the folders hold, their bytes and the newest one's time (seconds since 1970). */
export interface FolderSignature {
  files: number;
  bytes: number;
  newest: number;
}

// A cheap fingerprint of the media in the folders, from listings alone; a reply of the wrong shape reads as nothing counted.
export async function folderSignature(targets: string[]): Promise<FolderSignature> {
  const r = await invoke<unknown>('folder_signature', { targets });
  const o = typeof r === 'object' && r !== null ? (r as Record<string, unknown>) : {};
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { files: n(o.files), bytes: n(o.bytes), newest: n(o.newest) };
}

// One clip, raw clip, frame folder or sound recording as the clip scan reads it: the
// program's 31 keys, in its order. `srtTrack` holds a drone's flight path as
// [camera-clock time "YYYY:MM:DD HH:MM:SS", lat, lon].
export interface ClipRecord {
  path: string;
  fileName: string;
  make: string;
  model: string;
  serial: string;
  captured: string | null;
  tzOffset: string | null;
  lat: number | null;
  lon: number | null;
  durationSec: number;
  fpsNum: number;
  fpsDen: number;
  frames: number;
  width: number;
  height: number;
  timecode: string | null;
  hasAudio: boolean;
  audioChannels: number;
  audioRate: number;
  srtTrack: [string, number, number][];
  rawFormat: string | null;
  proxy: string | null;
  reel: string | null;
  audioOnly: boolean;
  scene: string | null;
  take: string | null;
  soundNote: string | null;
  circled: boolean;
  tracks: string[];
  recordFps: number | null;
  roughGps: [number, number] | null;
}

function clipRecord(r: unknown): ClipRecord | null {
  if (typeof r !== 'object' || r === null) return null;
  const o = r as Record<string, unknown>;
  if (typeof o.path !== 'string') return null;
  const s = (v: unknown) => (typeof v === 'string' ? v : '');
  const t = (v: unknown) => (typeof v === 'string' ? v : null);
  const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
  const count = (v: unknown) => num(v) ?? 0;
  const point = (p: unknown): p is [string, number, number] =>
    Array.isArray(p) && p.length === 3 && typeof p[0] === 'string' && num(p[1]) !== null && num(p[2]) !== null;
  const rough = o.roughGps;
  return {
    path: o.path,
    fileName: s(o.fileName),
    make: s(o.make),
    model: s(o.model),
    serial: s(o.serial),
    captured: t(o.captured),
    tzOffset: t(o.tzOffset),
    lat: num(o.lat),
    lon: num(o.lon),
    durationSec: count(o.durationSec),
    fpsNum: count(o.fpsNum),
    fpsDen: count(o.fpsDen),
    frames: count(o.frames),
    width: count(o.width),
    height: count(o.height),
    timecode: t(o.timecode),
    hasAudio: o.hasAudio === true,
    audioChannels: count(o.audioChannels),
    audioRate: count(o.audioRate),
    srtTrack: Array.isArray(o.srtTrack) ? o.srtTrack.filter(point) : [],
    rawFormat: t(o.rawFormat),
    proxy: t(o.proxy),
    reel: t(o.reel),
    audioOnly: o.audioOnly === true,
    scene: t(o.scene),
    take: t(o.take),
    soundNote: t(o.soundNote),
    circled: o.circled === true,
    tracks: Array.isArray(o.tracks) ? o.tracks.filter((k): k is string => typeof k === 'string') : [],
    recordFps: num(o.recordFps),
    roughGps: Array.isArray(rough) && rough.length === 2 && num(rough[0]) !== null && num(rough[1]) !== null ? [rough[0], rough[1]] : null,
  };
}

// The clips, frame folders and sound recordings in the targets (folders or files, full paths)
// and their subfolders; records of the wrong shape drop out. Progress comes as "scan-progress"
// ("clips", "clip GPS"), files left out as "scan-skipped".
export async function scanVideos(targets: string[]): Promise<ClipRecord[]> {
  const list = await invoke<unknown>('scan_videos', { targets });
  return Array.isArray(list) ? list.map(clipRecord).filter((c): c is ClipRecord => c !== null) : [];
}

// The library of jobs: one job's files sent, a search, the jobs it holds, a job taken out.
export const libraryIndexJob = (job: unknown) => invoke<null>('library_index_job', { job });
export const librarySearch = (query: unknown) => invoke<unknown>('library_search', { query });
export const libraryJobs = () => invoke<unknown>('library_jobs');
export const libraryRemoveJob = (jobFile: string) => invoke<null>('library_remove_job', { jobFile });

// Writing metadata into stills. A file ExifTool couldn't write, and one run's outcome.
export interface FileProblem {
  path: string;
  message: string;
}

export interface RunResult {
  ok: boolean;
  updated: number;
  stdout: string;
  stderr: string;
  failed: FileProblem[];
}

function problems(v: unknown): FileProblem[] {
  if (!Array.isArray(v)) return [];
  return v
    .filter((p): p is { path: string; message?: unknown } => typeof p === 'object' && p !== null && typeof (p as { path?: unknown }).path === 'string')
    .map((p) => ({ path: p.path, message: typeof p.message === 'string' ? p.message : '' }));
}

function runResult(r: unknown): RunResult {
  const o = (typeof r === 'object' && r !== null ? r : {}) as Record<string, unknown>;
  return {
    ok: o.ok === true,
    updated: typeof o.updated === 'number' && Number.isFinite(o.updated) ? o.updated : 0,
    stdout: typeof o.stdout === 'string' ? o.stdout : '',
    stderr: typeof o.stderr === 'string' ? o.stderr : '',
    failed: problems(o.failed),
  };
}

// Tag pairs written as they are given, per file (into sidecars beside RAW files when `sidecars`).
export interface TagWrite {
  path: string;
  tags: [string, string][];
}
export async function writeTags(items: TagWrite[], keepExisting: boolean, sidecars = false): Promise<RunResult> {
  return runResult(await invoke<unknown>('write_tags', { items, keepExisting, sidecars }));
}

// The files among these that can't be written at all, at most one problem each.
export async function writeCheck(files: string[]): Promise<FileProblem[]> {
  return problems(await invoke<unknown>('write_check', { files }));
}

// Volumes that may lack room for ExifTool's backup copies of these files (bytes).
export interface SpaceShort {
  volume: string;
  needed: number;
  free: number;
}
export async function spaceCheck(files: string[]): Promise<SpaceShort[]> {
  const list = await invoke<unknown>('space_check', { files });
  if (!Array.isArray(list)) return [];
  return list
    .filter((s): s is Record<string, unknown> => typeof s === 'object' && s !== null)
    .map((s) => ({
      volume: typeof s.volume === 'string' ? s.volume : '',
      needed: typeof s.needed === 'number' ? s.needed : 0,
      free: typeof s.free === 'number' ? s.free : 0,
    }));
}

// XMP sidecars made ready beside RAW files: each RAW path that has one → its sidecar.
export interface SidecarsReady {
  sidecars: Record<string, string>;
  prepared: number;
  failed: FileProblem[];
}
export async function ensureStillSidecars(paths: string[]): Promise<SidecarsReady> {
  const r = await invoke<unknown>('ensure_still_sidecars', { paths });
  const o = (typeof r === 'object' && r !== null ? r : {}) as Record<string, unknown>;
  const sidecars: Record<string, string> = {};
  if (typeof o.sidecars === 'object' && o.sidecars !== null) {
    for (const [k, v] of Object.entries(o.sidecars)) if (typeof v === 'string') sidecars[k] = v;
  }
  return { sidecars, prepared: typeof o.prepared === 'number' ? o.prepared : 0, failed: problems(o.failed) };
}

// One still's keywords, caption, stars and people, as `write_metadata_batch` takes them.
export interface MetaWrite {
  path: string;
  keywords: string[];
  remove: string[];
  caption: string | null;
  rating: number | null;
  headline: string | null;
  peopleAdd: string[];
  peopleRemove: string[];
}
export async function writeMetadataBatch(items: MetaWrite[]): Promise<RunResult> {
  return runResult(await invoke<unknown>('write_metadata_batch', { items }));
}

// RAW files with the JPEG the camera saved beside them, by name, serial and time.
export interface StillPair {
  raw: string;
  jpeg: string;
}
export async function stillPairs(items: { path: string; serial: string; captured: string }[]): Promise<StillPair[]> {
  const list = await invoke<unknown>('still_pairs', { items });
  if (!Array.isArray(list)) return [];
  return list.filter(
    (p): p is StillPair => typeof p === 'object' && p !== null && typeof (p as StillPair).raw === 'string' && typeof (p as StillPair).jpeg === 'string',
  );
}

// ExifTool's backups in the folders: every file put back as it was, or the copies deleted.
export const restoreOriginals = async (folders: string[]) => runResult(await invoke<unknown>('restore_originals', { folders }));
export const deleteBackups = async (folders: string[]) => runResult(await invoke<unknown>('delete_backups', { folders }));

// GPS positions written from track files by ExifTool, with the camera's clock offset.
export async function geotag(files: string[], gpx: string[], offsetSeconds: number, maxGapSeconds: number): Promise<RunResult> {
  return runResult(await invoke<unknown>('geotag', { files, gpx, offsetSeconds, maxGapSeconds }));
}
// Saves "track-{name}.gpx" among the settings files; its full path.
export const writeTrackFile = (name: string, contents: string) => invoke<string>('write_track_file', { name, contents });

// One still read as the photo scan reads it (`sidecars`: with what its XMP sidecar holds).
export async function readPhoto(path: string, sidecars: boolean): Promise<PhotoRecord | null> {
  return photoRecord(await invoke<unknown>('read_photo', { path, sidecars }));
}
// Small JPEGs of pictures, as base64 texts, one per path at its position: null where no
// picture could be made of that file (a missing file, a RAW, a clip).
export async function thumbnails(paths: string[], px: number): Promise<(string | null)[]> {
  const list = await invoke<unknown>('thumbnails', { paths, px });
  const answers = Array.isArray(list) ? list : [];
  return paths.map((_, i) => (typeof answers[i] === 'string' && answers[i] !== '' ? (answers[i] as string) : null));
}
// XMP sidecars written or brought up to date beside RAW files that were written into.
export const writeStillSidecars = async (paths: string[]) => runResult(await invoke<unknown>('write_still_sidecars', { paths }));

export interface PreviewResult {
  raw: string;
  preview: string;
  method: string;
  width: number;
  height: number;
}
/** One still's outcome: its preview, or the reason there is none. */
export interface PreviewOutcome {
  raw: string;
  result: PreviewResult | null;
  error: string | null;
}

function previewOutcome(v: unknown): PreviewOutcome | null {
  if (typeof v !== 'object' || v === null) return null;
  const o = v as Record<string, unknown>;
  if (typeof o.raw !== 'string') return null;
  const r = typeof o.result === 'object' && o.result !== null ? (o.result as Record<string, unknown>) : null;
  const result =
    r && typeof r.preview === 'string' && r.preview !== ''
      ? {
          raw: o.raw,
          preview: r.preview,
          method: typeof r.method === 'string' ? r.method : '',
          width: typeof r.width === 'number' ? r.width : 0,
          height: typeof r.height === 'number' ? r.height : 0,
        }
      : null;
  return { raw: o.raw, result, error: typeof o.error === 'string' ? o.error : null };
}

// Preview JPEGs of stills in the previews folder, their longer side at most maxPx: one outcome
// per still, in order (a malformed answer counts as no outcome).
export async function extractPreviews(raws: string[], outDir: string, maxPx: number): Promise<PreviewOutcome[]> {
  const list = await invoke<unknown>('extract_previews', { raws, outDir, maxPx });
  return Array.isArray(list) ? list.map(previewOutcome).filter((o): o is PreviewOutcome => o !== null) : [];
}

// Still pictures of one clip in the previews folder (a waveform for a sound file), spread over its
// length: their paths in frame order, or the call fails with the reason there are none.
export interface FrameRequest {
  clip: string;
  outDir: string;
  durationSec: number;
  count: number;
  maxPx: number;
  boost: boolean;
}
export async function extractFrames(request: FrameRequest): Promise<string[]> {
  const { clip, outDir, durationSec, count, maxPx, boost } = request;
  const list = await invoke<unknown>('extract_frames', { clip, outDir, durationSec, count, maxPx, boost });
  return Array.isArray(list) ? list.filter((p): p is string => typeof p === 'string' && p !== '') : [];
}

// Copies each [source, name] as "{stem of name}.jpg" into dest (made when missing), taking the
// next free name "{stem} 2.jpg"… where one is taken; the number of files copied (0 when the
// answer isn't a number).
export async function copySelects(items: [string, string][], dest: string): Promise<number> {
  const n = await invoke<unknown>('copy_selects', { items, dest });
  return typeof n === 'number' ? n : 0;
}

// ---- the picker ----

/** The camera facts of one still as the picker uses them (absent values are null). */
export interface PickFacts {
  path: string;
  jpegStart: number | null;
  jpegLength: number | null;
  orientation: number;
  focus: [number, number, number, number] | null;
  frame: [number, number] | null;
  shutter: number | null;
  aperture: number | null;
  iso: number | null;
  focal: number | null;
  ev: number | null;
  lens: string | null;
  model: string | null;
  af: string | null;
  time: number | null;
  seq: number | null;
}

const numOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const textOrNull = (v: unknown): string | null => (typeof v === 'string' ? v : null);
function numbersOf<N extends number>(v: unknown, n: N): number[] | null {
  return Array.isArray(v) && v.length === n && v.every((x) => typeof x === 'number' && Number.isFinite(x)) ? (v as number[]) : null;
}

function pickFacts(v: unknown): PickFacts | null {
  const o = objectOf(v);
  if (typeof o.path !== 'string' || o.path === '') return null;
  const start = numOrNull(o.jpegStart);
  const length = numOrNull(o.jpegLength);
  const focus = numbersOf(o.focus, 4);
  const frame = numbersOf(o.frame, 2);
  const orientation = numOrNull(o.orientation);
  return {
    path: o.path,
    jpegStart: start !== null && length !== null ? start : null,
    jpegLength: start !== null && length !== null ? length : null,
    orientation: orientation !== null && orientation >= 1 && orientation <= 8 ? Math.trunc(orientation) : 1,
    focus: focus && frame ? (focus as [number, number, number, number]) : null,
    frame: focus && frame ? (frame as [number, number]) : null,
    shutter: numOrNull(o.shutter),
    aperture: numOrNull(o.aperture),
    iso: numOrNull(o.iso),
    focal: numOrNull(o.focal),
    ev: numOrNull(o.ev),
    lens: textOrNull(o.lens),
    model: textOrNull(o.model),
    af: textOrNull(o.af),
    time: numOrNull(o.time),
    seq: numOrNull(o.seq),
  };
}

// The camera facts of a batch of stills, read in one ExifTool run: one record per file ExifTool
// answered for (a missing file has none), malformed records left out.
export async function pickerInfo(paths: string[]): Promise<PickFacts[]> {
  const list = await invoke<unknown>('picker_info', { paths });
  return (Array.isArray(list) ? list : []).map(pickFacts).filter((f): f is PickFacts => f !== null);
}

// The RAW's embedded JPEG copied into the program's cache: the copy's path.
export async function pickerJpeg(path: string, start: number, length: number): Promise<string> {
  const out = await invoke<unknown>('picker_jpeg', { path, start, length });
  if (typeof out !== 'string' || out === '') throw new Error("The program didn't say where the picture went.");
  return out;
}

// One still's preview JPEG made in outDir, its longer side at most maxPx.
export async function extractPreview(raw: string, outDir: string, maxPx: number): Promise<PreviewResult> {
  const o = previewOutcome({ raw, result: await invoke<unknown>('extract_preview', { raw, outDir, maxPx }) });
  if (!o?.result) throw new Error(`No preview was made of ${raw}.`);
  return o.result;
}

/** The outcome of moving one file to the Trash or back. */
export interface Trashed {
  path: string;
  ok: boolean;
  to: string;
  error: string;
}

function trashedList(v: unknown): Trashed[] {
  return (Array.isArray(v) ? v : []).map(objectOf).filter((r) => typeof r.path === 'string').map((r) => ({
    path: r.path as string,
    ok: r.ok === true,
    to: textOf(r.to),
    error: textOf(r.error),
  }));
}

// What a move to the Trash would take: the files with their backups and sidecars, each with its size.
export async function trashPlan(paths: string[]): Promise<[string, number][]> {
  const list = await invoke<unknown>('trash_plan', { paths });
  return (Array.isArray(list) ? list : [])
    .filter((e): e is [string, unknown] => Array.isArray(e) && typeof e[0] === 'string')
    .map(([p, size]) => [p, num(size)]);
}
// Moves the files to the Trash: one outcome per file, in order.
export const trashFiles = async (paths: string[]) => trashedList(await invoke<unknown>('trash_files', { paths }));
// Moves files back from the Trash to where they were: one outcome per item, in order.
export const untrashFiles = async (items: Trashed[]) => trashedList(await invoke<unknown>('untrash_files', { items }));

// ---- the on-device model ----

/** How far the model's download has come; the closing event of every download has total 0. */
export interface SenseProgress {
  done: number;
  total: number;
  file: string;
}

export interface SenseStatus {
  installed: boolean;
  downloadBytes: number;
  downloading: SenseProgress | null;
  folder: string;
  model: string;
}

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function readSenseProgress(v: unknown): SenseProgress | undefined {
  if (typeof v !== 'object' || v === null) return undefined;
  const p = v as Record<string, unknown>;
  if (typeof p.done !== 'number' || typeof p.total !== 'number') return undefined;
  return { done: num(p.done), total: num(p.total), file: typeof p.file === 'string' ? p.file : '' };
}

// Whether the model is in place, its size, a running download's progress and where it is kept.
export async function senseStatus(): Promise<SenseStatus> {
  const s = await invoke<Record<string, unknown> | null>('sense_status');
  return {
    installed: s?.installed === true,
    downloadBytes: num(s?.downloadBytes),
    downloading: readSenseProgress(s?.downloading) ?? null,
    folder: typeof s?.folder === 'string' ? s.folder : '',
    model: typeof s?.model === 'string' ? s.model : '',
  };
}
// Downloads what is missing of the model, each file checked against its published digest.
export const senseInstall = () => invoke<null>('sense_install');
// Stops a running download at its next chunk.
export const senseCancel = () => invoke<null>('sense_cancel');
// Deletes the models folder.
export const senseRemove = () => invoke<null>('sense_remove');

/** One shot of a clip: its times in seconds, the camera's movement and the picture model's keywords with scores. */
export interface Shot {
  start: number;
  end: number;
  motion: string;
  labels: [string, number][];
}
export interface ClipShots {
  highFrameRate: boolean;
  clipped: boolean;
  shots: Shot[];
}
export type ShotResult = { path: string; shots: ClipShots } | { path: string; error: string };

function readShot(v: unknown): Shot {
  const s = (typeof v === 'object' && v !== null ? v : {}) as Record<string, unknown>;
  const labels = Array.isArray(s.labels)
    ? s.labels.filter((l): l is [string, number] => Array.isArray(l) && typeof l[0] === 'string').map((l) => [l[0], num(l[1])] as [string, number])
    : [];
  return { start: num(s.start), end: num(s.end), motion: typeof s.motion === 'string' ? s.motion : '', labels };
}

// The shots of each clip, found on this computer, in the order of the clips.
export async function senseShots(clips: { path: string; duration: number }[], words: string[]): Promise<ShotResult[]> {
  const out = await invoke<unknown>('sense_shots', { clips, words });
  if (!Array.isArray(out)) return [];
  return out.map((r: Record<string, unknown>): ShotResult => {
    const path = typeof r?.path === 'string' ? r.path : '';
    const shots = r?.shots as Record<string, unknown> | undefined;
    if (typeof shots === 'object' && shots !== null) {
      return {
        path,
        shots: { highFrameRate: shots.highFrameRate === true, clipped: shots.clipped === true, shots: Array.isArray(shots.shots) ? shots.shots.map(readShot) : [] },
      };
    }
    return { path, error: typeof r?.error === 'string' ? r.error : 'no answer' };
  });
}

// ---- Cloud AI and the on-device labeller ----

export interface TagShot {
  start: number;
  end: number;
  text: string;
}

export interface TagAnswer {
  keywords: string[];
  caption: string;
  headline: string;
  shots?: TagShot[];
  usage?: unknown;
}

export interface TagRequest {
  previews: string[];
  model: string;
  prompt: string;
  lat: number | null;
  lon: number | null;
  captured: string | null;
  place: string | null;
  speech: string | null;
  frameTimes: number[] | null;
  durationSec: number | null;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const textOf = (v: unknown): string => (typeof v === 'string' ? v : '');
const objectOf = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

// One picture (or a clip's frames) described by Gemini with the job's instructions.
export async function tagImage(r: TagRequest): Promise<TagAnswer> {
  const a = objectOf(await invoke<unknown>('tag_image', { ...r }));
  const out: TagAnswer = { keywords: strings(a.keywords), caption: textOf(a.caption), headline: textOf(a.headline) };
  if (Array.isArray(a.shots)) out.shots = a.shots.map(objectOf).map((s) => ({ start: num(s.start), end: num(s.end), text: textOf(s.text) }));
  if (a.usage !== undefined) out.usage = a.usage;
  return out;
}

// Tagging instructions written by Gemini from the shoot description.
export const writePrompt = (brief: string, model: string) => invoke<string>('write_prompt', { brief, model });

export interface TranscriptAnswer {
  transcript: string;
  summary: string;
  usage?: unknown;
}

// What is said in a clip, written out and summarised by Gemini.
export async function transcribeClip(clip: string, model: string, context: string | null): Promise<TranscriptAnswer> {
  const a = objectOf(await invoke<unknown>('transcribe_clip', { clip, model, context }));
  const out: TranscriptAnswer = { transcript: textOf(a.transcript), summary: textOf(a.summary) };
  if (a.usage !== undefined) out.usage = a.usage;
  return out;
}

// Which on-device engine is here ("picture model", the helper's version), or null for none.
export async function visionVersion(): Promise<string | null> {
  const v = await invoke<unknown>('vision_version');
  return typeof v === 'string' ? v : null;
}

export interface VisionLabels {
  path: string;
  labels: { label: string; confidence: number }[];
  error?: string;
}

// Labels of each job's pictures found on this computer.
export async function visionClassify(jobs: { path: string; images: string[] }[], min: number, words: string[]): Promise<VisionLabels[]> {
  const list = await invoke<unknown>('vision_classify', { jobs, min, words });
  return (Array.isArray(list) ? list : []).map(objectOf).map((r) => {
    const out: VisionLabels = {
      path: textOf(r.path),
      labels: (Array.isArray(r.labels) ? r.labels : []).map(objectOf).map((l) => ({ label: textOf(l.label), confidence: num(l.confidence) })),
    };
    if (typeof r.error === 'string') out.error = r.error;
    return out;
  });
}

export interface VisionFaceAnswer {
  image: string;
  kind: string;
  faces: { x: number; y: number; w: number; h: number; print: number[]; clear: boolean }[];
  error?: string;
}

// The faces in each picture, found on this computer.
export async function visionFaces(images: string[]): Promise<VisionFaceAnswer[]> {
  const list = await invoke<unknown>('vision_faces', { images });
  return (Array.isArray(list) ? list : []).map(objectOf).map((r) => {
    const out: VisionFaceAnswer = {
      image: textOf(r.image),
      kind: textOf(r.kind),
      faces: (Array.isArray(r.faces) ? r.faces : []).map(objectOf).map((f) => ({
        x: num(f.x),
        y: num(f.y),
        w: num(f.w),
        h: num(f.h),
        print: Array.isArray(f.print) ? f.print.filter((n): n is number => typeof n === 'number' && Number.isFinite(n)) : [],
        clear: f.clear !== false,
      })),
    };
    if (typeof r.error === 'string') out.error = r.error;
    return out;
  });
}

// ---- Developing RAW stills: each answer's `ok` false is an answer too, with its `error` ----

/** A picture's touch-up settings as the page keeps them; the program hands them to the developer unchanged. */
export type DevelopParams = Record<string, unknown>;

/** What the developer makes of a RAW: whether it can develop it, its as-shot white balance, noise reduction, its size. */
export interface DevelopProbe {
  ok: boolean;
  error: string;
  temp: number | null;
  tint: number | null;
  nr: boolean;
  w: number;
  h: number;
}

/** A rendered or thumbnail picture: the file and its size, or why there is none. */
export interface DevelopPicture {
  ok: boolean;
  error: string;
  out: string;
  w: number;
  h: number;
}

const finiteOrNull = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const errorOf = (a: Record<string, unknown>): string => (typeof a.error === 'string' ? a.error : '');

function developPicture(v: unknown): DevelopPicture {
  const a = objectOf(v);
  return { ok: a.ok === true && typeof a.out === 'string', error: errorOf(a), out: textOf(a.out), w: num(a.w), h: num(a.h) };
}

export async function developProbe(path: string): Promise<DevelopProbe> {
  const a = objectOf(await invoke<unknown>('develop_probe', { path }));
  return { ok: a.ok === true, error: errorOf(a), temp: finiteOrNull(a.temp), tint: finiteOrNull(a.tint), nr: a.nr === true, w: num(a.w), h: num(a.h) };
}

// A render of the settings into a new file of the program's cache, its longest side at most maxPx.
export async function developRender(path: string, params: DevelopParams, maxPx: number, draft: boolean): Promise<DevelopPicture> {
  return developPicture(await invoke<unknown>('develop_render', { path, params, maxPx, draft }));
}

// A 900-pixel thumbnail of the settings; it replaces the path's earlier ones.
export async function developThumb(path: string, params: DevelopParams): Promise<DevelopPicture> {
  return developPicture(await invoke<unknown>('develop_thumb', { path, params }));
}

/** A white balance the developer worked out. */
export interface DevelopWhite {
  ok: boolean;
  error: string;
  temp: number | null;
  tint: number | null;
}

// The white balance that makes the point (x, y: fractions of the whole picture, from its top left) neutral.
export async function developNeutral(path: string, params: DevelopParams, x: number, y: number): Promise<DevelopWhite> {
  const a = objectOf(await invoke<unknown>('develop_neutral', { path, params, x, y }));
  return { ok: a.ok === true, error: errorOf(a), temp: finiteOrNull(a.temp), tint: finiteOrNull(a.tint) };
}

/** Tone settings the developer proposes. */
export interface DevelopAuto {
  ok: boolean;
  error: string;
  exposure: number;
  shadows: number;
  highlights: number;
  contrast: number;
  vibrance: number;
}

// Tone settings for the picture at this white balance.
export async function developAuto(path: string, params: { temp?: number; tint?: number }): Promise<DevelopAuto> {
  const a = objectOf(await invoke<unknown>('develop_auto', { path, params }));
  return {
    ok: a.ok === true,
    error: errorOf(a),
    exposure: num(a.exposure),
    shadows: num(a.shadows),
    highlights: num(a.highlights),
    contrast: num(a.contrast),
    vibrance: num(a.vibrance),
  };
}

/** One picture to export as a JPEG: its RAW, settings, the files its metadata comes from, the name without extension. */
export interface DevelopItem {
  path: string;
  params: DevelopParams;
  meta: string[];
  name: string;
}

/** What became of one exported picture: `to` names the JPEG when one was written (even when its metadata failed). */
export interface DevelopExported {
  path: string;
  ok: boolean;
  to: string;
  error: string;
}

// Full-size JPEGs of the items in outDir, each with its sources' metadata; one record per item, in order.
export async function developExport(items: DevelopItem[], outDir: string, quality: number): Promise<DevelopExported[]> {
  const list = await invoke<unknown>('develop_export', { items, outDir, quality });
  return (Array.isArray(list) ? list : []).map(objectOf).map((r) => ({ path: textOf(r.path), ok: r.ok === true, to: textOf(r.to), error: errorOf(r) }));
}
