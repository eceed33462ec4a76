// Where each file of the job is, worked out once for every rule of the page: its own
// position (from the file), else the pin that names it, else the one its clock-corrected time
// finds on the job's tracks, by the rule the GPS step hands ExifTool: a still whose
// photographer carried a track of their own is placed from that track when it covers the
// still's time, every other file from the shared tracks (those nobody was named for, and the
// positions the cameras recorded themselves). `withPositions` lays the answer onto the job's
// files, where the rail, the overview, "Save everything", the GPS step, the library and the fast
// track read it; nothing keeps a copy of the rule. Pure: the tracks' points are handed in.

import { activeFiles, carrierKey, inFile, jobPins, savedTracks, type Job, type JobFile, type Pin, type Position } from '../core/job';
import { isObject } from '../settings/json';
import type { TrackPoint as TrackFilePoint } from '../tracks/gpx';
import { gpsSeconds, utcSeconds } from './clockTime';
import { creditSettings, photographerOf, type Credits } from './credits';
import { handOverPerson, handOvers } from './handover';
import { pinByPath, positionAt, type TrackPoint } from './gps';

/** The tracks' points (seconds) as positions are matched and written (milliseconds). */
export function inMs(points: readonly TrackFilePoint[]): TrackPoint[] {
  return points.map((p) => ({ lat: p.lat, lon: p.lon, t: p.t * 1000 }));
}

/** The job's `nativeGps`: the positions files held when the job first saw them without a backup copy. */
export function nativePositions(kept: Record<string, unknown>): Map<string, { lat: number; lon: number }> {
  const out = new Map<string, { lat: number; lon: number }>();
  for (const e of Array.isArray(kept.nativeGps) ? kept.nativeGps : []) {
    if (!Array.isArray(e) || typeof e[0] !== 'string' || !isObject(e[1])) continue;
    const { lat, lon } = e[1] as { lat?: unknown; lon?: unknown };
    if (typeof lat === 'number' && typeof lon === 'number' && !out.has(e[0])) out.set(e[0], { lat, lon });
  }
  return out;
}

/**
 * The flight paths of the job's drone clips (their telemetry files), timed in UTC: each point's
 * time is read on its clip's camera clock, as the clip's own capture time is (its zone, else its
 * camera's offset). Points of a clip whose clock isn't known yet are left out.
 */
export function clipTrack(j: Job): TrackPoint[] {
  const pts: TrackPoint[] = [];
  for (const f of activeFiles(j)) {
    for (const [captured, lat, lon] of f.clip?.srtTrack ?? []) {
      const t = utcSeconds({ ...f, captured }, j.cameras);
      if (t !== null) pts.push({ lat, lon, t: t * 1000 });
    }
  }
  return pts.sort((a, b) => a.t - b.t);
}

/**
 * The positions cameras recorded themselves, as one more shared track: each file's first-seen
 * position and the drone clips' flight paths, timed in UTC (a file's own zone, else its
 * camera's offset), sorted, repeats dropped. Empty when the job doesn't use the photo track.
 */
export function photoTrack(j: Job): TrackPoint[] {
  if (j.kept.usePhotoTrack === false) return [];
  const native = nativePositions(j.kept);
  const pts: TrackPoint[] = [];
  for (const f of j.files) {
    const at = native.get(f.path);
    const t = at ? utcSeconds(f, j.cameras) : null;
    if (at && t !== null) pts.push({ lat: at.lat, lon: at.lon, t: t * 1000 });
  }
  pts.push(...clipTrack(j));
  pts.sort((a, b) => a.t - b.t);
  return pts.filter((p, i) => i === 0 || p.t !== pts[i - 1]!.t || p.lat !== pts[i - 1]!.lat || p.lon !== pts[i - 1]!.lon);
}

/** Whether the job has a track to place files from: a track file read, or the cameras' own positions. */
export function jobHasTrack(j: Job): boolean {
  return j.tracks.length > 0 || photoTrack(j).length > 0;
}

/** Minutes within which a file is matched to a track point. */
export function maxGapMinOf(kept: Record<string, unknown>): number {
  return typeof kept.maxGapMin === 'number' && kept.maxGapMin > 0 ? kept.maxGapMin : 30;
}

/** What positions are worked out from: the tracks' points by carrier ("" for the shared ones), and who shot each file. */
export interface PositionSources {
  /** Each carrier's points merged and sorted by time, as ExifTool merges the tracks it is given. */
  tracks: ReadonlyMap<string, readonly TrackPoint[]>;
  /** The carrier key of the person who shot the file ("" when nobody is named). */
  shooter: (f: JobFile) => string;
  maxGapMs: number;
}

/**
 * The sources of a job: its listed tracks that could be read (points by path, in seconds, as the
 * tracks feature holds them), each under its carrier, the photo track among the shared ones.
 */
export function positionSources(j: Job, pointsByPath: ReadonlyMap<string, readonly TrackFilePoint[]>, credits: Credits): PositionSources {
  const tracks = new Map<string, TrackPoint[]>();
  const add = (carrier: string, pts: readonly TrackPoint[]) => {
    if (pts.length > 0) tracks.set(carrier, [...(tracks.get(carrier) ?? []), ...pts]);
  };
  for (const t of savedTracks(j)) {
    const pts = pointsByPath.get(t.path);
    if (pts) add(carrierKey(t.carriedBy ?? ''), inMs(pts));
  }
  add('', photoTrack(j));
  for (const pts of tracks.values()) pts.sort((a, b) => a.t - b.t);
  const carried = [...tracks.keys()].some((k) => k !== '');
  const settings = creditSettings(j.kept);
  const notes = handOvers(j.kept);
  return {
    tracks,
    shooter: (f) => (carried ? carrierKey(photographerOf(f, credits, settings, handOverPerson(f, j, notes))) : ''),
    maxGapMs: maxGapMinOf(j.kept) * 60_000,
  };
}

/**
 * The tracks that place a file, and where they put it: its shooter's own tracks when they cover
 * its GPS time, else the shared tracks (at null when they don't cover it, or the camera's clock
 * isn't set).
 */
export function trackPlace(f: JobFile, j: Pick<Job, 'cameras'>, s: PositionSources): { carrier: string; at: { lat: number; lon: number } | null } {
  const t = gpsSeconds(f, j.cameras);
  if (t === null) return { carrier: '', at: null };
  const who = s.shooter(f);
  const own = who ? s.tracks.get(who) : undefined;
  const mine = own ? positionAt(own, t * 1000, s.maxGapMs) : null;
  if (mine) return { carrier: who, at: mine };
  const shared = s.tracks.get('');
  return { carrier: '', at: shared ? positionAt(shared, t * 1000, s.maxGapMs) : null };
}

/** A position not in the file yet: the file's pin (the last pin naming it), else its place on the tracks; null when neither. */
export function pendingPosition(f: JobFile, j: Job, s: PositionSources, pins = pinByPath(jobPins(j))): Position | null {
  const pin = pins.get(f.path);
  if (pin) return { lat: pin.lat, lon: pin.lon, source: 'pin', pinName: pin.name };
  const at = trackPlace(f, j, s).at;
  return at ? { lat: at.lat, lon: at.lon, source: 'track' } : null;
}

const samePosition = (a: Position | null, b: Position | null) =>
  a === b || (!!a && !!b && a.lat === b.lat && a.lon === b.lon && a.source === b.source && a.pinName === b.pinName);

/** A position in the file, with the name of the pin that put it there (a pinned file this job saved). */
function ownPosition(f: JobFile, pins: ReadonlyMap<string, Pin>): Position {
  const p = f.position!;
  const pin = p.source === 'saved' ? pins.get(f.path) : undefined;
  const { pinName: _, ...bare } = p;
  return pin ? { ...bare, pinName: pin.name } : bare;
}

/**
 * The job with each file's position: its own (with its pin's name when a pin put it there),
 * else the pending one. The same job when nothing changes.
 */
export function withPositions(j: Job, s: PositionSources): Job {
  const pins = pinByPath(jobPins(j));
  let changed = false;
  const files = j.files.map((f) => {
    const next = inFile(f) ? ownPosition(f, pins) : pendingPosition(f, j, s, pins);
    if (samePosition(next, f.position)) return f;
    changed = true;
    return { ...f, position: next };
  });
  return changed ? { ...j, files } : j;
}

/** The stills whose position waits to be saved: pinned, or placed from the tracks, and not in the file. */
export function pendingStills(j: Job): JobFile[] {
  return activeFiles(j).filter((f) => f.kind === 'still' && (f.position?.source === 'pin' || f.position?.source === 'track'));
}
