// The GPS-writing step's write: positions from the job's tracks through
// ExifTool's geotagging, camera by camera with each clock offset, then the
// pins set by hand, then the protection of sensitive places in the files.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import { geotag, writeTags, writeTrackFile, type FileProblem } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { activeFiles, baseName, carrierKey, inFile, jobPins, savedTracks, type Job, type JobFile, type Pin } from '../core/job';
import { addLog } from '../core/log';
import { job, runTask } from '../core/state';
import { readTrack } from '../tracks/tracks';
import { formatOffset } from './clockTime';
import { coord, fnv1a32, gpxText, namedPlacesOf, pinByPath, protectedPosition, protectionOf, sensitiveReason, trackStem } from './gps';
import { jobSources } from './jobFacts';
import { inMs, jobHasTrack, maxGapMinOf, photoTrack, trackPlace, type PositionSources } from './positions';
import { checkSpace, checkWritable, chooseWriteMode, makeSidecarsReady, previewsDone, recordFailures, type WriteSummary } from './prepare';
import { batches, type Routing } from './targets';
import { setDone } from './writeKeywords';

export const GPS_STEP = 3;

/** Stills a geotag call takes at most: a camera's group goes in parts of this many, each counted when done. */
export const GEOTAG_PART = 200;

export interface GpsPlan {
  /** Per camera with eligible stills: the stills, its offset and label. */
  cameras: { id: string; label: string; offset: number | null; stills: JobFile[] }[];
  pinned: { still: JobFile; pin: Pin }[];
}

/** The stills the step writes: each camera's eligible stills, and the pinned ones (a retry: only those). */
export function gpsPlan(j: Job, only?: readonly string[]): GpsPlan {
  const skip = j.kept.skipTagged !== false;
  const onlySet = only ? new Set(only) : null;
  const stills = activeFiles(j).filter((f) => f.kind === 'still' && !(skip && inFile(f)) && (!onlySet || onlySet.has(f.path)));
  const cameras = j.cameras
    .map((c) => ({ id: c.id, label: c.label, offset: c.clockOffsetSeconds, stills: stills.filter((f) => f.camera === c.id) }))
    .filter((c) => c.stills.length > 0);
  const pins = pinByPath(jobPins(j));
  const pinned = stills.filter((f) => pins.has(f.path)).map((still) => ({ still, pin: pins.get(still.path)! }));
  return { cameras, pinned };
}

/** The stills the tracks are asked for: with a track, the eligible stills of cameras with an offset that aren't pinned (a pin wins). */
export function trackStills(plan: GpsPlan, hasTrack: boolean): JobFile[] {
  if (!hasTrack) return [];
  const pinned = new Set(plan.pinned.map((p) => p.still.path));
  return plan.cameras.filter((c) => c.offset !== null).flatMap((c) => c.stills).filter((f) => !pinned.has(f.path));
}

/** The number the button counts: the stills the tracks are asked for, plus the pinned. */
export function gpsCount(plan: GpsPlan, hasTrack: boolean): number {
  return trackStills(plan, hasTrack).length + plan.pinned.length;
}

/** The stills of the plan that get a position: the pinned, and those the page's own matching places. */
export function stillsToPlace(j: Job, plan: GpsPlan, sources: PositionSources): number {
  return plan.pinned.length + trackStills(plan, jobHasTrack(j)).filter((f) => expectedMatch(f, j, sources)).length;
}

/** Whether the page's own matching finds a position for the still on the tracks. */
export function expectedMatch(f: JobFile, j: Job, sources: PositionSources): boolean {
  return trackPlace(f, j, sources).at !== null;
}

/** Why there is nothing to save, in the step's words: no track and no pin, no clock set, or every still has GPS. */
export function nothingToSave(plan: GpsPlan, hasTrack: boolean): string {
  if (!hasTrack) return 'Nothing to save: add a track, or pin files on the map.';
  if (plan.cameras.length === 0) return 'Nothing to save: every file already has GPS.';
  return "Nothing to save: the camera clocks aren't set.";
}

export const gpsOutcome = signal<{ text: string; tone: 'ok' | 'warning' | 'error' } | null>(null);

/** Writes the positions (a retry: only these files); null when nothing was written (nothing to do, or the user stopped first). */
export async function saveGps(retry?: readonly string[]): Promise<WriteSummary | null> {
  const j0 = job.value;
  const plan = gpsPlan(j0, retry);
  const sources = jobSources(j0);
  const hasTrack = jobHasTrack(j0);
  const fromTracks = trackStills(plan, hasTrack);
  const all = [...new Set([...fromTracks, ...plan.pinned.map((p) => p.still)].map((f) => f.path))];
  if (all.length === 0) return null;
  if (!(await chooseWriteMode(all))) return null;
  if (!(await checkSpace(all))) return null;
  const fresh: FileProblem[] = [];
  const listed = () => new Set(fresh.map((f) => f.path));
  let inProgress: string[] = [];
  let left = new Set<string>();
  let placed = 0;
  gpsOutcome.value = null;
  let error: string | null = null;
  try {
    // Once begun, the write runs to its end: the protection pass after it must not be skipped.
    await runTask('Writing GPS', async (report) => {
      await previewsDone();
      // Files done of all the files to place: written, refused, or left out by the checks.
      const handled = new Set<string>();
      const done = (paths: readonly string[]) => {
        for (const p of paths) handled.add(p);
        report({ done: handled.size, total: all.length });
      };
      done([]);
      const unwritable = await checkWritable(all);
      fresh.push(...unwritable);
      const route = await makeSidecarsReady(all.filter((p) => !unwritable.some((u) => u.path === p)));
      fresh.push(...route.failed);
      left = new Set([...unwritable.map((u) => u.path), ...route.skip]);
      done([...left]);
      const maxGapMin = maxGapMinOf(j0.kept);
      // Track files for ExifTool: cleaned copies of tracks the reader dropped points from.
      const files: { path: string; carrier: string }[] = [];
      if (fromTracks.length > 0) {
        // Read again with the tracks' reader at the write, so a file changed (or a drive
        // connected) since the job opened is written as it is now.
        for (const t of savedTracks(j0)) {
          let read;
          try {
            read = await readTrack(t.path);
          } catch (e) {
            addLog(`${baseName(t.path)}: couldn't read the track: ${errorText(e)}`, 'warn');
            continue;
          }
          const points = inMs(read.points);
          let path = t.path;
          if (read.kind === 'timeline') path = await writeTrackFile(`timeline-${fnv1a32(t.path)}`, gpxText(baseName(t.path), points));
          else if (read.dropped > 0) path = await writeTrackFile(`gpx-${fnv1a32(t.path)}-${trackStem(t.path)}`, gpxText(baseName(t.path), points));
          files.push({ path, carrier: carrierKey(t.carriedBy ?? '') });
        }
        const photos = photoTrack(j0);
        if (photos.length > 0) files.push({ path: await writeTrackFile('photos', gpxText('Geotagged photos and drone clips in this job', photos)), carrier: '' });
      }
      for (const cam of plan.cameras) {
        if (files.length === 0 || cam.offset === null) break;
        const stills = fromTracks.filter((f) => f.camera === cam.id && !left.has(f.path));
        if (stills.length === 0) continue;
        addLog(`${cam.label}: writing GPS to ${stills.length} files, offset ${formatOffset(cam.offset)}`);
        // By whose track places each still, as the page places it: its photographer's own, else the shared tracks.
        const groups = new Map<string, JobFile[]>();
        for (const f of stills) {
          const carrier = trackPlace(f, j0, sources).carrier;
          groups.set(carrier, [...(groups.get(carrier) ?? []), f]);
        }
        for (const [carrier, group] of groups) {
          const label = carrier ? `${cam.label} (${carrier}'s track)` : cam.label;
          const gpx = files.filter((x) => x.carrier === carrier).map((x) => x.path);
          if (gpx.length === 0) {
            addLog(`${label}: ${group.length} files have no shared track to be placed from.`, 'warn');
            continue;
          }
          // A group goes in parts, so that the count moves while a big one is written.
          let updated = 0;
          let failedCount = 0;
          for (const part of batches(group, GEOTAG_PART)) {
            inProgress = part.map((f) => f.path);
            const r = await geotag(part.map((f) => route.to(f.path)), gpx, cam.offset, maxGapMin * 60);
            const failed = r.failed.map(route.back);
            fresh.push(...failed);
            const warnings = r.stderr.split(/\r?\n/).filter((l) => l.trim() && !l.startsWith('Error'));
            if (warnings.length > 0) addLog(warnings.join('\n'), 'warn');
            if (!r.ok) throw new Error(r.stderr.trim() || "ExifTool couldn't write the GPS positions.");
            inProgress = [];
            updated += r.updated;
            failedCount += failed.length;
            done(part.map((f) => f.path));
          }
          placed += updated;
          const missing = group.length - updated - failedCount;
          if (missing > 0) {
            addLog(`${label}: ${updated} of ${group.length} files got a position. ${missing} were outside the track (more than ${maxGapMin} minutes from a track point).`, 'warn');
          } else {
            addLog(`${label}: GPS written to ${updated} files.`);
          }
        }
      }
      // Pins after the tracks, so a pin wins over a track's position.
      const pinned = plan.pinned.filter((p) => !left.has(p.still.path));
      if (pinned.length > 0) {
        let updated = 0;
        for (const batch of batches(pinned, 100)) {
          inProgress = batch.map((p) => p.still.path);
          const r = await writeTags(
            batch.map((p) => ({ path: route.to(p.still.path), tags: [['GPSLatitude*', coord(p.pin.lat)], ['GPSLongitude*', coord(p.pin.lon)]] })),
            false,
            true,
          );
          const failed = r.failed.map(route.back);
          fresh.push(...failed);
          if (!r.ok && failed.length === 0) throw new Error(r.stderr.trim() || "ExifTool couldn't write the pinned positions.");
          updated += r.updated;
          inProgress = [];
          done(batch.map((p) => p.still.path));
        }
        placed += updated;
        addLog(`Positions set by hand written to ${updated} of ${pinned.length} files.`, updated < pinned.length ? 'warn' : 'info');
      }
      await callAction('rescan');
      // Every still of this write that now holds a position is checked for sensitive places,
      // not only those the page expected to be placed: ExifTool's own matching may place more.
      const written = all.filter((p) => !left.has(p) && !listed().has(p));
      fresh.push(...(await protectFiles(written, route)));
    }, { stoppable: false });
  } catch (e) {
    error = errorText(e);
    const have = listed();
    for (const p of inProgress) if (!have.has(p)) fresh.push({ path: p, message: error });
    addLog(`Couldn't write the GPS: ${error}`, 'error');
    gpsOutcome.value = { text: error, tone: 'error' };
  } finally {
    recordFailures(GPS_STEP, fresh, retry);
  }
  if (error === null && fresh.length === 0) {
    const n = activeFiles(job.value).filter((f) => f.kind === 'still' && inFile(f)).length;
    gpsOutcome.value = { text: `Saved. ${n} files now have GPS in the file.`, tone: 'ok' };
    setDone([GPS_STEP], true);
  } else if (error === null) {
    gpsOutcome.value = { text: `Some files couldn't be written: see the list below.`, tone: 'warning' };
  }
  return { saved: placed, failures: fresh.length, stopped: false, error };
}

/**
 * The sensitive stills among these paths, each with its reason. A still's position for this is
 * its own or its pin's (the step's count), or only one in the file (what the protection writes
 * over: a position the file doesn't hold is never written into it).
 */
export function sensitiveStills(j: Job, paths: readonly string[], inFileOnly = false): { f: JobFile; reason: string }[] {
  const prot = protectionOf(j.kept);
  const places = namedPlacesOf(j.kept);
  const want = new Set(paths);
  const out: { f: JobFile; reason: string }[] = [];
  for (const f of activeFiles(j)) {
    if (f.kind !== 'still' || !want.has(f.path) || !f.position || f.position.source === 'track' || (inFileOnly && !inFile(f))) continue;
    const reason = sensitiveReason(prot, places, f.position, f.tag?.keywords ?? [], f.tag?.caption ?? '');
    if (reason) out.push({ f, reason });
  }
  return out;
}

/** Rounds or removes the GPS in the sensitive stills among these paths; their failures. */
export async function protectFiles(paths: readonly string[], route?: Routing): Promise<FileProblem[]> {
  const j = job.value;
  const prot = protectionOf(j.kept);
  if (!prot.on || !prot.inFiles) return [];
  const hits = sensitiveStills(j, paths, true);
  if (hits.length === 0) return [];
  const r0 = route ?? (await makeSidecarsReady(hits.map((h) => h.f.path)));
  const failures: FileProblem[] = [...(route ? [] : r0.failed)];
  const todo = hits.filter((h) => !r0.skip.has(h.f.path));
  let updated = 0;
  for (const batch of batches(todo, 100)) {
    const items = batch.map(({ f }) => {
      const p = protectedPosition(f.position!.lat, f.position!.lon, prot.mode);
      return { path: r0.to(f.path), tags: [['GPSLatitude*', p ? coord(p.lat) : ''], ['GPSLongitude*', p ? coord(p.lon) : '']] as [string, string][] };
    });
    try {
      const r = await writeTags(items, false, true);
      if (r.stderr.trim()) addLog(r.stderr.trim(), 'warn');
      updated += r.updated;
      failures.push(...r.failed.map(r0.back));
      if (!r.ok && r.failed.length === 0) {
        const text = r.stderr.trim() || "ExifTool couldn't protect the sensitive positions.";
        for (const { f } of batch) failures.push({ path: f.path, message: text });
      }
    } catch (e) {
      for (const { f } of batch) failures.push({ path: f.path, message: errorText(e) });
    }
  }
  addLog(
    prot.mode === 'round'
      ? `Sensitive locations: rounded the GPS (to about 11 km) in ${updated} of ${hits.length} photos. The exact positions stay in this job.`
      : `Sensitive locations: removed the GPS from ${updated} of ${hits.length} photos. The exact positions stay in this job.`,
    updated < hits.length ? 'warn' : 'info',
  );
  return failures;
}
