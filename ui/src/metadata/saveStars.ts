// Saving the stars given while picking into the stills: the stills whose shown stars (the
// keyword record's rating, else the picker's) differ from those last saved (the record's, else
// the picker's saved ones), written with the same write-mode choice, space and writability
// checks and sidecar routing as the keywords, the JPEG twin of a RAW written alongside it.
// Only the rating is written: keywords, captions and people stay as they are.

import { errorText } from '../bridge';
import type { FileProblem, MetaWrite, StillPair } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { activeFiles, type Job, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { markOf, rejectedPaths, savedPickOf, withSavedPicks, type PickMark } from '../core/picks';
import { counted } from '../core/text';
import { job, runTask, updateJob } from '../core/state';
import { keywordStore } from '../jobs/keywordStore';
import { isObject } from '../settings/json';
import { recordsOf, saveStore, store, withRecords, type KeywordRecord } from './keywordStore';
import { checkSpace, checkWritable, chooseWriteMode, makeSidecarsReady, writeStills } from './prepare';
import { batches, writeSettings } from './targets';
import { pairs, refreshPairs } from './writeKeywords';

export interface StarJob {
  still: JobFile;
  rating: number;
  paired: JobFile | null;
}

/** A still's shown stars: its keyword record's rating when it has one, else its picked stars. */
export function shownStars(j: Job, path: string, records: ReadonlyMap<string, KeywordRecord>, rejected: ReadonlySet<string>): number {
  const r = records.get(path)?.rating ?? 0;
  return r > 0 ? r : markOf(j.kept, path, rejected).stars;
}

/** A still's saved stars: its keyword record's saved rating when there is one, else the picker's saved stars. */
export function savedStars(j: Job, path: string, records: ReadonlyMap<string, KeywordRecord>): number {
  const r = records.get(path)?.ratingSaved ?? 0;
  return r > 0 ? r : savedPickOf(j.kept, path);
}

/** The stills whose stars wait to be saved, each with its JPEG twin (never listed on its own). */
export function starsToSave(j: Job, records: ReadonlyMap<string, KeywordRecord>, pairList: readonly StillPair[]): StarJob[] {
  const jpegOf = new Map(pairList.map((p) => [p.raw, p.jpeg]));
  const hidden = new Set(pairList.map((p) => p.jpeg));
  const byPath = new Map(j.files.map((f) => [f.path, f]));
  const rejected = rejectedPaths(j.kept);
  const out: StarJob[] = [];
  for (const f of activeFiles(j)) {
    if (f.kind !== 'still' || hidden.has(f.path)) continue;
    const rating = shownStars(j, f.path, records, rejected);
    if (rating === savedStars(j, f.path, records)) continue;
    const jp = jpegOf.get(f.path);
    out.push({ still: f, rating, paired: jp ? (byPath.get(jp) ?? null) : null });
  }
  return out;
}

/** How many stills wait for their stars to be saved, by the rule of the save. */
export function unsavedStars(j: Job): number {
  return starsToSave(j, recordsOf(store.value?.doc), pairs.value).length;
}

/**
 * The picker's marks put on the keyword records too, where a still has one, so that the record's
 * rating (which the save reads first) is the one just given.
 */
export function markRecords(marks: readonly PickMark[]): void {
  const tags = keywordStore.value.tags;
  let changed = false;
  const next = { ...tags };
  for (const m of marks) {
    const cur = tags[m.path];
    if (!isObject(cur) || cur.rating === m.stars) continue;
    next[m.path] = { ...cur, rating: m.stars };
    changed = true;
  }
  if (changed) keywordStore.value = { ...keywordStore.value, tags: next };
}

export interface StarsOutcome {
  lines: { text: string; warn: boolean }[];
}

const starItem = (path: string, rating: number): MetaWrite => ({ path, keywords: [], remove: [], caption: null, rating, headline: null, peopleAdd: [], peopleRemove: [] });

/** Saves the stars that wait; what it says afterwards, or null when nothing was to be saved or the user cancelled. */
export async function saveStars(): Promise<StarsOutcome | null> {
  await refreshPairs(job.value);
  const todo = starsToSave(job.value, recordsOf(store.value?.doc), pairs.value);
  if (todo.length === 0) return null;
  const paths = todo.map((k) => k.still.path);
  if (!(await chooseWriteMode(paths))) return null;
  if (!(await checkSpace([...paths, ...todo.flatMap((k) => (k.paired ? [k.paired.path] : []))]))) return null;
  const failed: FileProblem[] = [];
  const saved = new Map<string, number>();
  await runTask('Saving stars', async (report) => {
    try {
      const unwritable = await checkWritable(paths);
      failed.push(...unwritable);
      const route = await makeSidecarsReady(paths.filter((p) => !unwritable.some((u) => u.path === p)));
      failed.push(...route.failed);
      const out = new Set([...unwritable.map((u) => u.path), ...route.skip]);
      const list = todo.filter((k) => !out.has(k.still.path));
      let done = 0;
      for (const batch of batches(list, 50)) {
        const items = batch.flatMap((k) => [starItem(route.to(k.still.path), k.rating), ...(k.paired ? [starItem(k.paired.path, k.rating)] : [])]);
        const stills = batch.map((k) => ({ path: k.still.path, paired: k.paired?.path ?? null }));
        const failedHere = await writeStills(items, stills, route, failed, "ExifTool couldn't save the stars.");
        for (const k of batch) {
          if (failedHere.has(k.still.path)) continue;
          saved.set(k.still.path, k.rating);
          if (k.paired) saved.set(k.paired.path, k.rating);
        }
        done += batch.length;
        report({ done, total: list.length });
      }
    } finally {
      // What was saved is recorded before the task ends, whatever stopped it.
      updateJob((j) => withSavedPicks(j, saved));
      const cur = store.value;
      if (cur) {
        const records = recordsOf(cur.doc);
        const changes = new Map([...saved].filter(([p]) => records.has(p)).map(([p, rating]) => [p, { ratingSaved: rating }] as const));
        if (changes.size > 0) await saveStore(withRecords(cur.doc, changes)).catch((e: unknown) => addLog(`Couldn't save the keyword store: ${errorText(e)}`, 'error'));
      }
      if (saved.size > 0) await callAction('rescan');
    }
  });
  const lines: StarsOutcome['lines'] = [];
  // The stills sent to the batches, less those that failed there.
  const written = todo.filter((k) => saved.has(k.still.path)).length;
  if (written > 0) {
    const sidecars = writeSettings(job.value.kept).stillWrite === 'sidecar' ? ' (XMP sidecars)' : '';
    lines.push({ text: `Stars saved into ${counted(written, 'file', 'files')}${sidecars}.`, warn: false });
  }
  const didnt = [...new Set(failed.map((f) => f.path))];
  if (didnt.length > 0) lines.push({ text: `${counted(didnt.length, 'file', 'files')} didn't get their stars: ${failed[0]!.message}`, warn: true });
  for (const l of lines) addLog(l.text, l.warn ? 'warn' : 'info');
  return { lines };
}
