// The job's place groups as the credits step shows them: one row per group that holds at least
// one of the job's files, the largest first, with the few files whose pictures stand for it.
// Pure.

import type { Job, JobFile } from '../core/job';
import { activeFiles } from '../core/job';
import { isObject } from '../settings/json';
import type { PlaceRecord } from './credits';

/** Thumbnails shown per group. */
export const GROUP_THUMBS = 3;

export interface PlaceGroupRow {
  key: string;
  place: PlaceRecord;
  files: JobFile[];
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The groups with their files (in the job's order), by file count, largest first (ties keep the groups' order). */
export function placeGroupRows(j: Job): PlaceGroupRow[] {
  const groups = isObject(j.kept.placeGroups) ? j.kept.placeGroups : {};
  const byPath = isObject(j.kept.photoPlace) ? j.kept.photoPlace : {};
  const rows = new Map<string, PlaceGroupRow>();
  for (const [key, g] of Object.entries(groups)) {
    if (!isObject(g)) continue;
    rows.set(key, {
      key,
      place: { country: text(g.country), countryCode: text(g.countryCode), state: text(g.state), city: text(g.city), location: text(g.location) },
      files: [],
    });
  }
  for (const f of activeFiles(j)) {
    const key = byPath[f.path];
    if (typeof key === 'string') rows.get(key)?.files.push(f);
  }
  return [...rows.values()].filter((r) => r.files.length > 0).sort((a, b) => b.files.length - a.files.length);
}

/** The place as one line: location, town, region, country, the empty ones left out. */
export function placeLine(p: PlaceRecord): string {
  return [p.location, p.city, p.state, p.country].map((s) => s.trim()).filter((s) => s !== '').join(', ');
}

/** The files whose pictures stand for the group: those with a preview or a clip (whose frame can be made), the first three. */
export function thumbFiles(row: PlaceGroupRow): JobFile[] {
  return row.files.filter((f) => f.preview || f.kind === 'clip').slice(0, GROUP_THUMBS);
}
