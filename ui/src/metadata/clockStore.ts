// Each camera's clock record, kept in the job's `clocks` by camera key, and
// the offsets it gives put on the job's camera groups, where the other steps
// read them.

import type { CameraGroup, Job } from '../core/job';
import { job, updateJob } from '../core/state';
import { isObject } from '../settings/json';
import { cameraKey, clockOffset, clockRecord, defaultClock, type ClockPhoto, type ClockRecord } from './clocks';
import { baseId, cameraKeyOf, cameraLabelOf, idParts, regroup, splitsOf } from './grouping';

/** The camera key of a group (its id holds make, model and serial), with " @{day}" for a split part. */
export function groupKey(c: Pick<CameraGroup, 'id' | 'label'>): string {
  const base = baseId(c.id);
  const part = c.id.slice(base.length);
  const p = idParts(base);
  return p ? `${cameraKey(...p)}${part}` : c.id;
}

export function clocksOf(j: Job): Record<string, unknown> {
  return isObject(j.kept.clocks) ? j.kept.clocks : {};
}

/** The camera's record: its own, else the zone its files all carry, else the default. */
export function recordFor(j: Job, c: CameraGroup): ClockRecord {
  return recordAndSource(j, c).record;
}

function recordAndSource(j: Job, c: CameraGroup): { record: ClockRecord; given: boolean; stored?: boolean } {
  const key = groupKey(c);
  const stored = clocksOf(j)[key];
  if (stored !== undefined) return { record: clockRecord(stored), given: true, stored: true };
  // A split part starts from its whole camera's record, without the clock photo and its time.
  const whole = key.includes(' @') ? clocksOf(j)[key.slice(0, key.lastIndexOf(' @'))] : undefined;
  if (whole !== undefined) return { record: { ...clockRecord(whole), clockPhoto: null, garminTime: '' }, given: true, stored: true };
  const zones = new Set(j.files.filter((f) => f.camera === c.id).map((f) => f.tzOffsetMinutes));
  if (zones.size === 1) {
    const z = [...zones][0];
    if (z !== null && z !== undefined) {
      const a = Math.abs(z);
      const text = `${z < 0 ? '-' : '+'}${String(Math.floor(a / 60)).padStart(2, '0')}:${String(a % 60).padStart(2, '0')}`;
      return { record: { ...defaultClock(), mode: 'zone', cameraZone: text }, given: true };
    }
  }
  return { record: defaultClock(), given: false };
}

/** Merges a change into the camera's record. */
export function setClock(c: CameraGroup, change: Partial<ClockRecord>): void {
  updateJob((j) => {
    const next = { ...recordFor(j, c), ...change };
    return { ...j, kept: { ...j.kept, clocks: { ...clocksOf(j), [groupKey(c)]: next } } };
  });
}

/** The job with each camera's offset and mode from its record (a camera with none keeps what it has). */
export function withOffsets(j: Job): Job {
  let changed = false;
  const cameras = j.cameras.map((c) => {
    const { record: r, given, stored } = recordAndSource(j, c);
    // A zone read from the files sets only a camera that has no offset yet.
    if (!given || (!stored && c.clockOffsetSeconds !== null)) return c;
    const offset = clockOffset(r);
    if (offset === c.clockOffsetSeconds && r.mode === c.clockMode) return c;
    changed = true;
    return { ...c, clockOffsetSeconds: offset, clockMode: r.mode };
  });
  return changed ? { ...j, cameras } : j;
}

/** The job with its camera groups merged and split, each with the offset of its record. */
export const withClocks = (j: Job) => withOffsets(regroup(j));

/** Splits the camera at a day (its key's sorted list of days). */
export function splitCamera(c: CameraGroup, day: string): void {
  const key = groupKey({ id: baseId(c.id), label: c.label });
  updateJob((j) => {
    const all = splitsOf(j.kept);
    return { ...j, kept: { ...j.kept, cameraSplits: { ...all, [key]: [...new Set([...(all[key] ?? []), day])].sort() } } };
  });
}

/** "Join this part back": the part's day leaves its camera's splits. */
export function joinPart(c: CameraGroup): void {
  const base = baseId(c.id);
  const day = c.id.slice(base.length + 2);
  const key = groupKey({ id: base, label: c.label });
  updateJob((j) => {
    const all = splitsOf(j.kept);
    const rest = (all[key] ?? []).filter((d) => d !== day);
    const next = { ...all };
    if (rest.length > 0) next[key] = rest;
    else delete next[key];
    return { ...j, kept: { ...j.kept, cameraSplits: next } };
  });
}

/**
 * The camera of a clock photo when it isn't this camera's, by camera key (split parts ignored):
 * a file of the job by the group that holds it, a file from elsewhere by the camera its record
 * names. Its label, else "" (this camera's, or nothing to tell by).
 */
export function otherCamera(j: Job, c: CameraGroup, photo: ClockPhoto | null): string {
  if (!photo) return '';
  const own = cameraKeyOf(c.id);
  const inJob = j.files.find((f) => f.path === photo.path);
  if (inJob) {
    const group = j.cameras.find((x) => x.id === inJob.camera);
    if (cameraKeyOf(inJob.camera) === own) return '';
    return (group?.label ?? '').replace(/, (before|from) .*$/, '') || 'another camera';
  }
  if (photo.make === undefined && photo.model === undefined) return '';
  const make = photo.make ?? '';
  const model = photo.model ?? '';
  const serial = photo.serial ?? '';
  return cameraKey(make, model, serial) === own ? '' : cameraLabelOf(make, model, serial);
}
