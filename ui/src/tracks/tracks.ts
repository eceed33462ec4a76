// The job's track files as the page keeps them: read with the track reader,
// listed in the job (its `tracks` entries in the job file, the read ones in
// the job's track list), their points held per track and as one list sorted
// by time, and the companion app's waypoints taken into the job. A track the
// job file lists but that can't be read now stays in the job file, marked in
// memory, and is read again the next time the job opens.

import { computed, signal } from '@preact/signals';
import { dialog, errorText } from '../bridge';
import { readTextFile, writeFieldPlaces } from '../bridge/commands';
import { baseName, carrierKey, newJobKept, savedTracks, type Job, type SavedTrack, type Track } from '../core/job';
import { addLog } from '../core/log';
import { job, updateJob } from '../core/state';
import {
  kitNotesLine,
  kitNotesOf,
  logsLine,
  mergeById,
  mergeLogs,
  mergePhotos,
  mergePlaces,
  placesLine,
  releasesLine,
  takesLine,
  type NamedPlace,
} from './companion';
import type { ReferencePhoto, TrackPoint } from './gpx';
import { placesFileText, sentLines } from './fieldDays';
import { readTrackText, type TrackRead } from './read';

/** The loaded points of each readable track, by path. */
export const trackPoints = signal<ReadonlyMap<string, readonly TrackPoint[]>>(new Map());

/** Every track's points in one list, sorted by time. */
export const allTrackPoints = computed(() => [...trackPoints.value.values()].flat().sort((a, b) => a.t - b.t));

/** Tracks of the job file that couldn't be read when the job opened, with the reason (kept in the file). */
export const unavailableTracks = signal<ReadonlyMap<string, string>>(new Map());

/** Reference photos of the day tracks (not kept in the job file). */
export const referencePhotos = signal<readonly ReferencePhoto[]>([]);

/** Tracks just added by "Add a crew member's track", waiting for "Whose track is this?". */
export const askCarrier = signal<readonly string[]>([]);

/** Reads a track file with the program. */
export async function readTrack(path: string): Promise<TrackRead> {
  return readTrackText(path, await readTextFile(path));
}

function keptOf(j: Job): Record<string, unknown> {
  return Object.keys(j.kept).length === 0 ? newJobKept() : { ...j.kept };
}

const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
const entryPath = (e: unknown) => (e !== null && typeof e === 'object' && typeof (e as { path?: unknown }).path === 'string' ? (e as { path: string }).path : '');

function trackEntry(t: SavedTrack, read: TrackRead): Track {
  const pts = read.points;
  const e: Track = { name: baseName(t.path), kind: read.kind, points: pts.length, path: t.path, start: pts[0]?.t, end: pts[pts.length - 1]?.t };
  if (t.carriedBy) {
    e.carriedBy = t.carriedBy;
    e.crew = t.carriedBy;
  }
  return e;
}

function newPlaceId(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `place-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
}

/** Takes a day track's waypoints into the job's kept keys; answers the activity lines. */
function takeWaypoints(kept: Record<string, unknown>, path: string, read: TrackRead): [string, 'info' | 'warn'][] {
  const g = read.gpx;
  if (!g) return [];
  const file = baseName(path);
  const lines: (string | null)[] = [];
  const rel = mergeById(list(kept.fieldReleases), g.releases);
  if (rel.added + rel.updated > 0) kept.fieldReleases = rel.list;
  lines.push(releasesLine(file, rel.added, rel.updated));
  const takes = mergeById(list(kept.fieldTakes), g.takes);
  if (takes.added + takes.updated > 0) kept.fieldTakes = takes.list;
  lines.push(takesLine(file, takes.added + takes.updated));
  const notes = kitNotesOf(g.logs, g.custody);
  if (notes.length > 0) {
    kept.kitNotes = { ...(isRecord(kept.kitNotes) ? kept.kitNotes : {}), [path]: notes };
  }
  lines.push(kitNotesLine(file, notes));
  const logs = mergeLogs(list(kept.fieldLogs), g.logs);
  if (logs.added > 0) kept.fieldLogs = logs.list;
  lines.push(logsLine(file, logs.added));
  if (g.places.length > 0) {
    const merged = mergePlaces(list(kept.namedPlaces) as NamedPlace[], g.places, newPlaceId);
    kept.namedPlaces = merged.places;
    lines.push(placesLine(file, merged.added, merged.widened));
  }
  if (g.photos.length > 0) referencePhotos.value = mergePhotos(referencePhotos.value, g.photos);
  return lines.filter((l): l is string => l !== null).map((l) => [l, 'info']);
}

/** The line for a file with no points: it isn't listed. */
function emptyTrackLine(path: string, read: TrackRead): string {
  const file = baseName(path);
  const notes = read.gpx ? kitNotesOf(read.gpx.logs, read.gpx.custody).length : 0;
  if (notes > 0) {
    return `${file} has no track, so it isn't listed; its ${notes} handover or "I'm with…" ${notes === 1 ? 'note was' : 'notes were'} read.`;
  }
  return `${file} has no timed track points, so it was skipped.`;
}

/**
 * Adds track files to the job: each new path is read; a file with points is
 * listed and its waypoints taken in. Afterwards every track is read again.
 * Answers the paths added.
 */
export async function addTrackFiles(paths: readonly string[], carriedBy: Record<string, string> = {}): Promise<string[]> {
  const known = new Set(savedTracks(job.value).map((t) => t.path));
  const fresh = [...new Set(paths)].filter((p) => !known.has(p));
  const added: string[] = [];
  const reads = new Map<string, TrackRead>();
  for (const path of fresh) {
    let read: TrackRead;
    try {
      read = await readTrack(path);
    } catch (e) {
      addLog(`${baseName(path)}: ${errorText(e)}`, 'warn');
      continue;
    }
    if (read.points.length === 0) {
      const notes = read.gpx ? kitNotesOf(read.gpx.logs, read.gpx.custody) : [];
      addLog(emptyTrackLine(path, read), notes.length > 0 ? 'info' : 'warn');
      // Its kit notes are still the job's.
      if (notes.length > 0) {
        updateJob((j) => {
          const kept = keptOf(j);
          kept.kitNotes = { ...(isRecord(kept.kitNotes) ? kept.kitNotes : {}), [path]: notes };
          return { ...j, kept };
        });
      }
      continue;
    }
    reads.set(path, read);
    const saved: SavedTrack = { path, kind: read.kind };
    const who = (carriedBy[path] ?? '').trim();
    if (who) saved.carriedBy = who;
    let lines: [string, 'info' | 'warn'][] = [];
    updateJob((j) => {
      const kept = keptOf(j);
      kept.tracks = [...list(kept.tracks), saved];
      lines = takeWaypoints(kept, path, read);
      return { ...j, kept, tracks: [...j.tracks, trackEntry(saved, read)] };
    });
    for (const [text, tone] of lines) addLog(text, tone);
    added.push(path);
  }
  await reloadTracks(reads);
  return added;
}

/**
 * Reads every track of the job file again and lists the readable ones. A track
 * that can't be read is kept in the job file and marked; `opening` gives the
 * warning for a job just opened, else it "couldn't be read any more". Only a
 * track with no points is taken out of the job file.
 */
export async function reloadTracks(known: ReadonlyMap<string, TrackRead> = new Map(), opening = false): Promise<void> {
  const saved = savedTracks(job.value);
  const points = new Map<string, readonly TrackPoint[]>();
  const entries: Track[] = [];
  const unavailable = new Map<string, string>();
  const empty: string[] = [];
  for (const t of saved) {
    let read = known.get(t.path);
    if (!read) {
      try {
        read = await readTrack(t.path);
      } catch (e) {
        const why = errorText(e);
        unavailable.set(t.path, why);
        addLog(
          opening
            ? `${baseName(t.path)} couldn't be read: ${why}. Is the drive connected? It stays in the job and is read again when the job is opened.`
            : `${baseName(t.path)} couldn't be read any more: ${why}`,
          'warn',
        );
        continue;
      }
    }
    if (read.points.length === 0) {
      empty.push(t.path);
      addLog(`${baseName(t.path)} has no timed track points any more, so it was taken out of the job.`, 'warn');
      continue;
    }
    points.set(t.path, read.points);
    entries.push(trackEntry(t, read));
  }
  const listed = new Set(saved.map((t) => t.path));
  updateJob((j) => {
    // Tracks added meanwhile stay; those taken out meanwhile stay out.
    const now = new Set(savedTracks(j).map((t) => t.path));
    const tracks = [...entries.filter((e) => now.has(e.path!)), ...j.tracks.filter((e) => e.path && !listed.has(e.path) && now.has(e.path))];
    if (empty.length === 0) return { ...j, tracks };
    const kept = { ...j.kept, tracks: list(j.kept.tracks).filter((e) => !empty.includes(entryPath(e))) };
    return { ...j, tracks, kept };
  });
  trackPoints.value = points;
  unavailableTracks.value = unavailable;
}

/** The job just opened (or merged): its tracks are read. */
export function loadJobTracks(): Promise<void> {
  referencePhotos.value = [];
  return reloadTracks(new Map(), true);
}

/** Takes a track out of the job, with its kit notes. */
export function removeTrack(path: string): void {
  updateJob((j) => {
    const kept: Record<string, unknown> = { ...j.kept, tracks: list(j.kept.tracks).filter((e) => entryPath(e) !== path) };
    if (isRecord(kept.kitNotes) && path in kept.kitNotes) {
      const notes = { ...kept.kitNotes };
      delete notes[path];
      kept.kitNotes = notes;
    }
    return { ...j, kept, tracks: j.tracks.filter((t) => t.path !== path) };
  });
  const pts = new Map(trackPoints.value);
  pts.delete(path);
  trackPoints.value = pts;
  const un = new Map(unavailableTracks.value);
  un.delete(path);
  unavailableTracks.value = un;
}

/** Who carried the device of a track; an empty name takes it away. */
export function setCarriedBy(path: string, name: string): void {
  const who = name.trim();
  updateJob((j) => {
    const tracks = list(j.kept.tracks).map((e) => {
      if (entryPath(e) !== path) return e;
      const copy = { ...(e as Record<string, unknown>) };
      if (who) copy.carriedBy = who;
      else delete copy.carriedBy;
      return copy;
    });
    return {
      ...j,
      kept: { ...j.kept, tracks },
      tracks: j.tracks.map((t) => {
        if (t.path !== path) return t;
        const { carriedBy: _c, crew: _w, ...rest } = t;
        return who ? { ...rest, carriedBy: who, crew: who } : rest;
      }),
    };
  });
}

/** The tracks grouped by carrier (the key of `carrierKey`; "" for tracks nobody was named for). */
export function tracksByCarrier(tracks: readonly Track[]): Map<string, Track[]> {
  const out = new Map<string, Track[]>();
  for (const t of tracks) {
    const k = carrierKey(t.carriedBy ?? '');
    out.set(k, [...(out.get(k) ?? []), t]);
  }
  return out;
}

/** "Add GPX tracks…". */
export async function chooseGpxTracks(): Promise<void> {
  const chosen = await dialog.open({ title: 'Choose GPX track files', multiple: true, filters: [{ name: 'GPX', extensions: ['gpx', 'GPX'] }] });
  if (chosen && chosen.length > 0) await addTrackFiles(chosen);
}

/** "Add a Google Maps Timeline export…". */
export async function chooseTimeline(): Promise<void> {
  const chosen = await dialog.open({ title: 'Choose the Google Maps Timeline export', filters: [{ name: 'Timeline export', extensions: ['json', 'JSON'] }] });
  if (chosen) await addTrackFiles([chosen]);
}

/** "Add a crew member's track…": the GPX author becomes the carrier, then the user is asked whose it is. */
export async function chooseCrewTrack(): Promise<void> {
  const chosen = await dialog.open({
    title: "Choose a crew member's track (GPX, or a Google Maps Timeline export)",
    multiple: true,
    filters: [{ name: 'Track', extensions: ['gpx', 'GPX', 'json', 'JSON'] }],
  });
  if (!chosen || chosen.length === 0) return;
  const added = await addTrackFiles(chosen);
  for (const path of added) {
    const read = await readTrack(path).catch(() => null);
    const author = read?.gpx?.author ?? '';
    if (author) setCarriedBy(path, author);
  }
  if (added.length > 0) askCarrier.value = added;
}

/** Sends a client's named places to the phone app; the log tells where they went. */
export async function sendNamedPlaces(client: string, places: readonly NamedPlace[]): Promise<void> {
  try {
    const sent = await writeFieldPlaces(client, placesFileText(client, places));
    for (const [text, tone] of sentLines(client, places.length, { path: sent?.path, phones: sent?.phones ?? [] })) addLog(text, tone);
  } catch (e) {
    addLog(`Couldn't send places to Quenwick Field: ${errorText(e)}`, 'error');
  }
}

/**
 * The job's tracks as the shoot report reads them: the main track (tracks nobody was named
 * for, or every track when all have a carrier), each crew member's track, and every track's points,
 * their times in milliseconds as the report keeps them.
 */
export function reportTracks(): {
  main: TrackPoint[];
  crew: { member: string; points: TrackPoint[] }[];
  files: { name: string; points: TrackPoint[] }[];
} {
  const points = trackPoints.value;
  const read = job.value.tracks.filter((t) => t.path !== undefined && points.has(t.path));
  const pts = (t: Track) => (points.get(t.path!) ?? []).map((p) => ({ t: p.t * 1000, lat: p.lat, lon: p.lon }));
  const own = read.filter((t) => !t.crew);
  const main = (own.length > 0 ? own : read).flatMap(pts).sort((a, b) => a.t - b.t);
  const byCarrier = new Map<string, { member: string; points: TrackPoint[] }>();
  for (const t of read) {
    if (!t.crew) continue;
    const k = carrierKey(t.crew);
    const entry = byCarrier.get(k) ?? { member: t.crew.trim(), points: [] };
    entry.points.push(...pts(t));
    byCarrier.set(k, entry);
  }
  const crew = [...byCarrier.values()].map((c) => ({ member: c.member, points: c.points.sort((a, b) => a.t - b.t) }));
  return { main, crew, files: read.map((t) => ({ name: t.name, points: pts(t) })) };
}
