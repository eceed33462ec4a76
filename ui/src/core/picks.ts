// The stars and rejections the picker gives the job's stills, as the job file keeps them:
// `picks` (path → stars 1-5; no entry is no stars), `picksSaved` (the stars last saved into
// each file) and `rejects` (the rejected paths; a file without the list has none rejected). A
// rejected frame never has stars. Also what a move to the Trash takes out of the job and puts
// back. Plain functions over the job; nothing here calls the back end.

import { isObject } from '../settings/json';
import type { Job, JobFile } from './job';

/** One frame's marks. */
export interface PickMark {
  path: string;
  stars: number;
  rejected: boolean;
}

const starsIn = (v: unknown, path: string): number => {
  const n = isObject(v) ? v[path] : undefined;
  return typeof n === 'number' && Number.isFinite(n) ? Math.max(0, Math.min(5, Math.round(n))) : 0;
};

/** The rejected paths of the job. */
export function rejectedPaths(kept: Record<string, unknown>): Set<string> {
  return new Set(Array.isArray(kept.rejects) ? kept.rejects.filter((p): p is string => typeof p === 'string') : []);
}

/** A frame's marks as the job holds them (a rejected frame reads as without stars). */
export function markOf(kept: Record<string, unknown>, path: string, rejected: ReadonlySet<string> = rejectedPaths(kept)): PickMark {
  const r = rejected.has(path);
  return { path, stars: r ? 0 : starsIn(kept.picks, path), rejected: r };
}

/** The stars last saved into the file from the picks. */
export const savedPickOf = (kept: Record<string, unknown>, path: string): number => starsIn(kept.picksSaved, path);

/** The job with these frames' marks set; a frame given stars stops being rejected. */
export function withMarks(j: Job, marks: readonly PickMark[]): Job {
  if (marks.length === 0) return j;
  const picks: Record<string, unknown> = { ...(isObject(j.kept.picks) ? j.kept.picks : {}) };
  const rejected = rejectedPaths(j.kept);
  for (const m of marks) {
    const isRejected = m.rejected && m.stars === 0;
    if (m.stars > 0 && !isRejected) picks[m.path] = Math.min(5, Math.round(m.stars));
    else delete picks[m.path];
    if (isRejected) rejected.add(m.path);
    else rejected.delete(m.path);
  }
  return { ...j, kept: { ...j.kept, picks, rejects: [...rejected] } };
}

/** The job with these files' saved stars recorded. */
export function withSavedPicks(j: Job, saved: ReadonlyMap<string, number>): Job {
  if (saved.size === 0) return j;
  const picksSaved: Record<string, unknown> = { ...(isObject(j.kept.picksSaved) ? j.kept.picksSaved : {}) };
  for (const [path, stars] of saved) picksSaved[path] = stars;
  return { ...j, kept: { ...j.kept, picksSaved } };
}

// ---- A move to the Trash ----

/** What the job held of the files moved to the Trash, to be given back when they come back. */
export interface TakenOut {
  files: { index: number; file: JobFile }[];
  byKey: Record<string, Record<string, unknown>>;
  rejects: string[];
  leftOut: string[];
  pins: { id: string; path: string }[];
}

/** The job's per-path maps a moved file leaves. */
const PATH_MAPS = ['picks', 'picksSaved', 'edits', 'photoPlace'] as const;

/** The job without the moved paths (their files, marks, saved marks, touch-up, place, pins and left-out entry), and what it held of them. */
export function takeOut(j: Job, paths: readonly string[]): { job: Job; taken: TakenOut } {
  const gone = new Set(paths);
  const taken: TakenOut = { files: [], byKey: {}, rejects: [], leftOut: [], pins: [] };
  const kept = { ...j.kept };
  for (const key of PATH_MAPS) {
    if (!isObject(kept[key])) continue;
    const rest: Record<string, unknown> = {};
    const out: Record<string, unknown> = {};
    for (const [p, v] of Object.entries(kept[key] as Record<string, unknown>)) (gone.has(p) ? out : rest)[p] = v;
    if (Object.keys(out).length === 0) continue;
    taken.byKey[key] = out;
    kept[key] = rest;
  }
  if (Array.isArray(kept.rejects)) {
    taken.rejects = kept.rejects.filter((p): p is string => typeof p === 'string' && gone.has(p));
    kept.rejects = kept.rejects.filter((p) => !gone.has(p as string));
  }
  if (Array.isArray(kept.pins)) {
    kept.pins = kept.pins.map((pin) => {
      if (!isObject(pin) || !Array.isArray(pin.paths)) return pin;
      const id = String(pin.id ?? '');
      for (const p of pin.paths) if (typeof p === 'string' && gone.has(p)) taken.pins.push({ id, path: p });
      return { ...pin, paths: pin.paths.filter((p) => !gone.has(p as string)) };
    });
  }
  taken.leftOut = j.leftOut.filter((p) => gone.has(p));
  const files: JobFile[] = [];
  j.files.forEach((file, index) => (gone.has(file.path) ? taken.files.push({ index, file }) : files.push(file)));
  return { job: { ...j, files, leftOut: j.leftOut.filter((p) => !gone.has(p)), kept }, taken };
}

/** The job with what it held of these paths given back (the others stay out). */
export function putBack(j: Job, taken: TakenOut, paths: readonly string[]): Job {
  const back = new Set(paths);
  const kept = { ...j.kept };
  for (const [key, entries] of Object.entries(taken.byKey)) {
    const cur: Record<string, unknown> = { ...(isObject(kept[key]) ? (kept[key] as Record<string, unknown>) : {}) };
    for (const [p, v] of Object.entries(entries)) if (back.has(p) && !(p in cur)) cur[p] = v;
    kept[key] = cur;
  }
  const rejects = Array.isArray(kept.rejects) ? [...kept.rejects] : [];
  for (const p of taken.rejects) if (back.has(p) && !rejects.includes(p)) rejects.push(p);
  kept.rejects = rejects;
  if (Array.isArray(kept.pins)) {
    kept.pins = kept.pins.map((pin) => {
      if (!isObject(pin) || !Array.isArray(pin.paths)) return pin;
      const mine = taken.pins.filter((t) => t.id === String(pin.id ?? '') && back.has(t.path) && !(pin.paths as unknown[]).includes(t.path));
      return mine.length ? { ...pin, paths: [...pin.paths, ...mine.map((t) => t.path)] } : pin;
    });
  }
  const files = [...j.files];
  const have = new Set(files.map((f) => f.path));
  for (const { index, file } of taken.files) {
    if (!back.has(file.path) || have.has(file.path)) continue;
    files.splice(Math.min(index, files.length), 0, file);
    have.add(file.path);
  }
  const leftOut = [...j.leftOut, ...taken.leftOut.filter((p) => back.has(p) && !j.leftOut.includes(p))];
  return { ...j, files, leftOut, kept };
}
