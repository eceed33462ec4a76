// The job's files from the scans' records: one file per still and per clip,
// grouped by camera (make, model and serial number), and the positions the cameras
// recorded themselves, remembered in the job the first time they are seen.

import type { ClipRecord, PhotoRecord } from '../bridge/commands';
import type { CameraGroup, JobFile } from '../core/job';

/** "+02:00" as minutes east of UTC, else null. */
export function offsetMinutes(tz: string | null): number | null {
  const m = tz ? /^([+-])(\d\d):(\d\d)$/.exec(tz) : null;
  if (!m) return null;
  const minutes = Number(m[2]) * 60 + Number(m[3]);
  return m[1] === '-' ? -minutes : minutes;
}

/**
 * The camera's label: the model (or "Unknown camera"), after the make unless
 * the model already names the make's first word, and " (body {serial})".
 */
export function cameraLabel(make: string, model: string, serial: string): string {
  const m = model.trim() || 'Unknown camera';
  const mk = make.trim();
  const first = mk.split(/\s+/)[0]?.toLowerCase() ?? '';
  const named = mk && !(first && m.toLowerCase().includes(first)) ? `${mk} ${m}` : m;
  return serial.trim() ? `${named} (body ${serial.trim()})` : named;
}

export function filesFromScan(
  records: readonly PhotoRecord[],
  clips: readonly ClipRecord[] = [],
): { files: JobFile[]; cameras: CameraGroup[] } {
  const cameras = new Map<string, CameraGroup>();
  const cameraOf = (r: { make: string; model: string; serial: string }) => {
    const id = JSON.stringify([r.make, r.model, r.serial]);
    if (!cameras.has(id)) cameras.set(id, { id, label: cameraLabel(r.make, r.model, r.serial), serial: r.serial, clockOffsetSeconds: null, clockMode: null });
    return id;
  };
  const stills = records.map((r): JobFile => {
    const id = cameraOf(r);
    return {
      path: r.path,
      name: r.fileName,
      kind: 'still',
      captured: r.captured ?? '',
      tzOffsetMinutes: offsetMinutes(r.tzOffset),
      camera: id,
      position: r.lat !== null && r.lon !== null ? { lat: r.lat, lon: r.lon, source: r.hasBackup ? 'saved' : 'camera' } : null,
      place: null,
      tag: null,
      keywordsInFile: r.keywords,
      speechSummary: '',
      preview: '',
      hasSound: false,
      transcript: '',
      hasBackup: r.hasBackup,
    };
  });
  // A path the clip scan gave twice is one file: the last record wins.
  const byPath = new Map<string, ClipRecord>();
  for (const c of clips) byPath.set(c.path, c);
  const files = [...stills, ...[...byPath.values()].map((c) => fileFromClip(c, cameraOf(c)))];
  files.sort((a, b) => (a.captured === b.captured ? a.path.localeCompare(b.path) : a.captured < b.captured ? -1 : 1));
  return { files, cameras: [...cameras.values()] };
}

/**
 * The job's `nativeGps` with the positions of these records that it doesn't hold yet: a file
 * with a position and no backup copy holds what its camera recorded. Remembered per path as
 * first seen, never changed by a later scan. In sidecar mode a RAW file's sidecar may hold a
 * position this job wrote there, so a record with a sidecar is left out.
 */
export function withNativeGps(nativeGps: unknown, records: readonly PhotoRecord[], sidecarMode: boolean): unknown[] {
  const list = Array.isArray(nativeGps) ? [...nativeGps] : [];
  const known = new Set(list.map((e) => (Array.isArray(e) ? e[0] : undefined)));
  for (const r of records) {
    if (r.lat === null || r.lon === null || r.hasBackup || known.has(r.path) || (sidecarMode && r.sidecar !== null)) continue;
    known.add(r.path);
    list.push([r.path, { lat: r.lat, lon: r.lon }]);
  }
  return list;
}

/** A clip as a job file of kind 'clip', carrying its record. */
function fileFromClip(c: ClipRecord, camera: string): JobFile {
  return {
    path: c.path,
    name: c.fileName,
    kind: 'clip',
    captured: c.captured ?? '',
    tzOffsetMinutes: offsetMinutes(c.tzOffset),
    camera,
    position: c.lat !== null && c.lon !== null ? { lat: c.lat, lon: c.lon, source: 'camera' } : null,
    place: null,
    tag: null,
    keywordsInFile: [],
    speechSummary: '',
    preview: '',
    hasSound: c.hasAudio,
    transcript: '',
    hasBackup: false,
    clip: c,
  };
}
