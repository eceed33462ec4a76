// The keywords-saving step's write: each approved still's keywords, people,
// caption, headline and stars (or only the stars of a still not approved),
// with the JPEG the camera saved beside a RAW file written alongside it.

import { computed, signal } from '@preact/signals';
import { errorText } from '../bridge';
import { stillPairs, type FileProblem, type MetaWrite, type StillPair } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { activeFiles, type Job, type JobFile } from '../core/job';
import { rejectedPaths } from '../core/picks';
import { addLog } from '../core/log';
import { job, runTask, updateJob } from '../core/state';
import { isObject } from '../settings/json';
import { dateline, keywordPlan, peopleIn, wantedKeywords, withDateline, type KeywordMode, type PeopleSetting } from './keywordPlan';
import { recordsOf, saveStore, store, withRecords, type KeywordRecord } from './keywordStore';
import { checkSpace, checkWritable, chooseWriteMode, makeSidecarsReady, previewsDone, recordFailures, writeStills, type WriteSummary } from './prepare';
import { batches } from './targets';

export const KEYWORDS_STEP = 7;

export interface KeywordSettings {
  mode: KeywordMode;
  includeCaptions: boolean;
  captionDateline: boolean;
  people: PeopleSetting;
}

export function keywordSettings(kept: Record<string, unknown>): KeywordSettings {
  const p = isObject(kept.people) ? kept.people : {};
  const list = (v: unknown) => (Array.isArray(v) ? v.filter(isObject) : []);
  return {
    mode: kept.keywordMode === 'replace' ? 'replace' : 'keep',
    includeCaptions: kept.includeCaptions !== false,
    captionDateline: kept.captionDateline === true,
    people: {
      on: p.on === true,
      faces: list(p.faces).map((f) => ({ id: String(f.id ?? ''), path: typeof f.path === 'string' ? f.path : '' })),
      groups: list(p.groups).map((g) => ({
        name: typeof g.name === 'string' ? g.name : '',
        faces: Array.isArray(g.faces) ? g.faces.map(String) : [],
      })),
      nameKeywords: p.nameKeywords !== false,
    },
  };
}

/** The pairs that hold: a pair of which either file was rejected in the picker is ignored. */
export function livePairs(found: readonly StillPair[], rejected: ReadonlySet<string>): StillPair[] {
  return rejected.size === 0 ? [...found] : found.filter((p) => !rejected.has(p.raw) && !rejected.has(p.jpeg));
}

/** The job's RAW and JPEG pairs as `still_pairs` found them, asked for whenever its stills change. */
export const foundPairs = signal<StillPair[]>([]);
/** The job's RAW and JPEG pairs, without those the picker rejected a file of. */
export const pairs = computed(() => livePairs(foundPairs.value, rejectedPaths(job.value.kept)));
let pairsFor: JobFile[] | null = null;

export async function refreshPairs(j: Job): Promise<void> {
  if (pairsFor === j.files) return;
  pairsFor = j.files;
  const stills = j.files.filter((f) => f.kind === 'still');
  const serials = new Map(j.cameras.map((c) => [c.id, c.serial]));
  const found = await stillPairs(stills.map((f) => ({ path: f.path, serial: serials.get(f.camera) ?? '', captured: f.captured }))).catch(() => []);
  if (pairsFor === j.files) foundPairs.value = found;
}

const sameSet = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x) => b.includes(x));

export interface KeywordJob {
  still: JobFile;
  record: KeywordRecord;
  starsOnly: boolean;
  people: string[];
  paired: JobFile | null;
}

/** The stills to save: approved and not saved (or their people changed), or not approved with changed stars. */
export function stillsToSave(j: Job, records: ReadonlyMap<string, KeywordRecord>, pairList: readonly StillPair[], only?: readonly string[]): KeywordJob[] {
  const s = keywordSettings(j.kept);
  const jpegOf = new Map(pairList.map((p) => [p.raw, p.jpeg]));
  const hidden = new Set(pairList.map((p) => p.jpeg));
  const byPath = new Map(j.files.map((f) => [f.path, f]));
  const onlySet = only ? new Set(only) : null;
  const out: KeywordJob[] = [];
  for (const f of activeFiles(j)) {
    if (f.kind !== 'still' || hidden.has(f.path) || (onlySet && !onlySet.has(f.path))) continue;
    const r = records.get(f.path);
    if (!r || r.error) continue;
    const people = peopleIn(f.path, s.people);
    const due = r.approved ? !r.written || !sameSet(people, r.writtenPeople) : r.rating !== r.ratingSaved;
    if (!due) continue;
    const jp = jpegOf.get(f.path);
    out.push({ still: f, record: r, starsOnly: !r.approved, people, paired: jp ? (byPath.get(jp) ?? null) : null });
  }
  return out;
}

/** The write items of one still (its path routed) and of its paired JPEG (written into itself). */
export function metaItems(k: KeywordJob, j: Job, route: (p: string) => string): { items: MetaWrite[]; ownedAfter: string[] } {
  const s = keywordSettings(j.kept);
  const r = k.record;
  if (k.starsOnly) {
    const item = (path: string): MetaWrite => ({ path, keywords: [], remove: [], caption: null, rating: r.rating, headline: null, peopleAdd: [], peopleRemove: [] });
    return { items: [item(route(k.still.path)), ...(k.paired ? [item(k.paired.path)] : [])], ownedAfter: r.writtenKeywords };
  }
  const wanted = wantedKeywords(r.keywords, k.people, s.people.nameKeywords);
  let caption: string | null = s.includeCaptions && r.caption ? r.caption : null;
  if (caption !== null && s.captionDateline) {
    const place = k.still.place;
    const line = dateline([k.still.position?.pinName ?? '', place?.named ?? '', place?.location ?? '', place?.city ?? '', place?.country ?? ''], k.still.captured);
    caption = withDateline(caption, line);
  }
  const peopleRemove = r.writtenPeople.filter((p) => !k.people.includes(p));
  const item = (path: string, existing: readonly string[]) => {
    const plan = keywordPlan(existing, wanted, r.writtenKeywords, s.mode);
    return {
      plan,
      item: { path, keywords: plan.add, remove: plan.remove, caption, rating: r.rating, headline: s.includeCaptions ? r.headline : null, peopleAdd: k.people, peopleRemove },
    };
  };
  const main = item(route(k.still.path), k.still.keywordsInFile);
  const items: MetaWrite[] = [main.item];
  if (k.paired) items.push(item(k.paired.path, k.paired.keywordsInFile).item);
  return { items, ownedAfter: main.plan.ownedAfter };
}

export const keywordsOutcome = signal<{ text: string; tone: 'ok' | 'warning' | 'error' } | null>(null);

/** Saves the approved keywords and changed stars (a retry: only these files); what it did, or null when nothing was written. */
export async function saveKeywords(retry?: readonly string[]): Promise<WriteSummary | null> {
  const st = store.value;
  if (!st) return null;
  await refreshPairs(job.value);
  const todo = stillsToSave(job.value, recordsOf(st.doc), pairs.value, retry);
  if (todo.length === 0) return null;
  const paths = todo.map((k) => k.still.path);
  const withPaired = [...paths, ...todo.flatMap((k) => (k.paired ? [k.paired.path] : []))];
  if (!(await chooseWriteMode(paths))) return null;
  if (!(await checkSpace(withPaired))) return null;
  const fresh: FileProblem[] = [];
  let stopped = false;
  let error: string | null = null;
  keywordsOutcome.value = null;
  const changes = new Map<string, Partial<KeywordRecord>>();
  try {
    await runTask('Writing keywords', async (report, stopRequested) => {
      await previewsDone();
      try {
        await writeAll(report, stopRequested);
      } finally {
        // Saved state and the files read again before the task ends, so nothing else starts in between.
        if (changes.size > 0) {
          const cur = store.value;
          if (cur) await saveStore(withRecords(cur.doc, changes)).catch((e: unknown) => addLog(`Couldn't save the keyword store: ${errorText(e)}`, 'error'));
        }
        recordFailures(KEYWORDS_STEP, fresh, retry);
        await callAction('rescan');
      }
    });
    async function writeAll(report: (p: { done: number; total: number }) => void, stopRequested: () => boolean): Promise<void> {
      const unwritable = await checkWritable(paths);
      fresh.push(...unwritable);
      let route;
      try {
        route = await makeSidecarsReady(paths.filter((p) => !unwritable.some((u) => u.path === p)));
      } catch (e) {
        error = errorText(e);
        addLog(`Couldn't make the XMP sidecars ready: ${error}`, 'error');
        keywordsOutcome.value = { text: error, tone: 'error' };
        return;
      }
      fresh.push(...route.failed);
      const out = new Set([...unwritable.map((u) => u.path), ...route.skip]);
      const list = todo.filter((k) => !out.has(k.still.path));
      let done = 0;
      for (const batch of batches(list, 50)) {
        if (stopRequested()) {
          stopped = true;
          break;
        }
        const j = job.value;
        const planned = batch.map((k) => ({ k, ...metaItems(k, j, route.to) }));
        const stills = batch.map((k) => ({ path: k.still.path, paired: k.paired?.path ?? null }));
        const failedHere = await writeStills(planned.flatMap((p) => p.items), stills, route, fresh, "ExifTool couldn't write the keywords.");
        for (const p of planned) {
          if (failedHere.has(p.k.still.path)) continue;
          const r = p.k.record;
          changes.set(
            p.k.still.path,
            p.k.starsOnly ? { ratingSaved: r.rating } : { written: true, writtenKeywords: p.ownedAfter, writtenPeople: p.k.people, ratingSaved: r.rating },
          );
        }
        done += batch.length;
        report({ done, total: list.length });
      }
      const saved = changes.size;
      const text = stopped ? `Stopped. Saved ${saved} of ${todo.length} files.` : `Saved into ${saved} of ${todo.length} files.`;
      addLog(text, saved < todo.length ? 'warn' : 'info');
      keywordsOutcome.value = fresh.length === 0 && !stopped ? { text: 'Keywords saved.', tone: 'ok' } : { text, tone: 'warning' };
    }
  } catch (e) {
    error = errorText(e);
    addLog(`Couldn't save the keywords: ${error}`, 'error');
    keywordsOutcome.value = { text: error, tone: 'error' };
  }
  if (fresh.length === 0 && !stopped && error === null) setDone([KEYWORDS_STEP], true);
  return { saved: changes.size, failures: fresh.length, stopped, error };
}

/** Marks steps done or not. */
export function setDone(steps: readonly number[], done: boolean): void {
  updateJob((j) => {
    const rest = j.stepsDone.filter((s) => !steps.includes(s));
    const next = done ? [...rest, ...steps] : rest;
    return next.length === j.stepsDone.length && next.every((s) => j.stepsDone.includes(s)) ? j : { ...j, stepsDone: next };
  });
}
