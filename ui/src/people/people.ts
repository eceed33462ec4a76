// "People shown": the faces in the job's previews found on this computer, in batches of 16,
// grouped and named; the state lives in the job file's `people`.

import { computed } from '@preact/signals';
import { dialog } from '../bridge';
import { visionFaces } from '../bridge/commands';
import { activeFiles, baseName, type Job, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { job, runTask, updateJob } from '../core/state';
import { keywordStore } from '../jobs/keywordStore';
import { isObject } from '../settings/json';
import { emptyPeople, FACE_BATCH, faceId, groupFaces, peopleOf, searchReport, type FaceKind, type FoundFace, type PeopleState } from './groups';

export const people = computed(() => peopleOf(job.value.kept.people));

export function setPeople(next: PeopleState): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, people: next } }));
}

const RAW = /\.(arw|cr2|cr3|nef|nrw|orf|raf|rw2|dng|pef|srw|iiq|3fr|x3f|gpr|erf|kdc|mos|rwl|srf)$/i;
const stem = (p: string) => p.replace(/\.[^./]*$/, '').toLowerCase();

/** Each image to search: a clip's frames, else the still's preview; never a RAW's JPEG twin or a sound-only file. */
export function faceImages(j: Job): { path: string; image: string }[] {
  const files = activeFiles(j).filter((f) => f.preview);
  const rawStems = new Set(files.filter((f) => RAW.test(f.path)).map((f) => stem(f.path)));
  const out: { path: string; image: string }[] = [];
  for (const f of files) {
    if (/\.jpe?g$/i.test(f.path) && rawStems.has(stem(f.path))) continue;
    const rec = keywordStore.value.previews[f.path];
    const o = isObject(rec) ? rec : {};
    if (o.soundOnly === true) continue;
    const frames = Array.isArray(o.frames) ? o.frames.filter((x): x is string => typeof x === 'string') : [];
    for (const image of frames.length > 0 ? frames : [f.preview]) out.push({ path: f.path, image });
  }
  return out;
}

export const STOPPED = 'Stopped finding faces. Nothing was changed.';

/** Finds and groups the faces; a stop leaves the state as it was. */
export async function findFaces(): Promise<string> {
  const images = faceImages(job.value);
  if (images.length === 0) return '';
  const pathOf = new Map(images.map((i) => [i.image, i.path]));
  const found: FoundFace[] = [];
  let kind: FaceKind = 'vision';
  let stopped = false;
  await runTask('Finding faces on this computer', async (report, stop) => {
    report({ done: 0, total: images.length });
    for (let i = 0; i < images.length; i += FACE_BATCH) {
      if (stop()) {
        stopped = true;
        return;
      }
      const batch = images.slice(i, i + FACE_BATCH).map((x) => x.image);
      for (const r of await visionFaces(batch)) {
        if (r.error !== undefined) addLog(`${baseName(pathOf.get(r.image) ?? r.image)}: ${r.error}`, 'warn');
        if (r.kind === 'sface' || r.kind === 'vision') kind = r.kind;
        for (const f of r.faces) {
          if (r.kind === 'sface' && !f.clear) continue;
          const box = { id: faceId(r.image, f.x, f.y), path: pathOf.get(r.image) ?? r.image, image: r.image, x: f.x, y: f.y, w: f.w, h: f.h };
          found.push({ box, print: f.print });
        }
      }
      report({ done: Math.min(i + FACE_BATCH, images.length), total: images.length });
    }
  });
  if (stopped) return STOPPED;
  const next = { ...groupFaces(people.value, found, kind), on: true };
  setPeople(next);
  return searchReport(next, new Set(images.map((i) => i.image)).size, kind);
}

/** "Delete face data": the boxes, groups and names go, and which names went into which file is forgotten. */
export async function deleteFaceData(): Promise<string> {
  const ok = await dialog.confirm(
    'Delete this job\'s face data: the face boxes, the groups and the names given? Names already saved into files stay in them, and Quenwick stops managing them.',
    { title: 'Delete face data', okLabel: 'Delete' },
  );
  if (!ok) return '';
  setPeople(emptyPeople());
  const tags: Record<string, unknown> = {};
  for (const [path, r] of Object.entries(keywordStore.value.tags)) {
    if (isObject(r) && 'writtenPeople' in r) {
      const { writtenPeople: _w, ...rest } = r;
      tags[path] = rest;
    } else tags[path] = r;
  }
  keywordStore.value = { ...keywordStore.value, tags };
  return 'Face data deleted from this job.';
}

/** The faces of a group with their files, for the crops. */
export function facesOf(s: PeopleState, ids: readonly string[]): (PeopleState['faces'][number] & { file?: JobFile })[] {
  const byId = new Map(s.faces.map((f) => [f.id, f]));
  const files = new Map(job.value.files.map((f) => [f.path, f]));
  return ids.map((id) => byId.get(id)).filter((f): f is PeopleState['faces'][number] => !!f).map((f) => ({ ...f, file: files.get(f.path) }));
}
