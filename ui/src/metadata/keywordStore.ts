// The job's keyword store (quenwick-keywords.json beside the previews) as the
// keywords-saving step reads and updates it: each still's record with its
// saved state, in the job's one store (kept by the jobs feature). A record's
// fields this step doesn't know are written back as they were read.

import { computed, effect } from '@preact/signals';
import { KEYWORD_STORE_NAME, keywordStore, keywordStoreFolder, saveKeywordStoreNow } from '../jobs/keywordStore';
import { isObject } from '../settings/json';
import type { Job, TagRecord } from '../core/job';
import { job, updateJob } from '../core/state';


export interface KeywordRecord {
  keywords: string[];
  caption: string;
  headline: string;
  rating: number;
  approved: boolean;
  error: string;
  written: boolean;
  writtenKeywords: string[];
  writtenPeople: string[];
  ratingSaved: number;
}

const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === 'string' ? v : '');

/** A record of the store's `tags`, missing fields at their defaults. */
export function keywordRecord(v: unknown): KeywordRecord | null {
  if (!isObject(v)) return null;
  return {
    keywords: texts(v.keywords),
    caption: str(v.caption),
    headline: str(v.headline),
    rating: num(v.rating),
    approved: v.approved === true,
    error: str(v.error),
    written: v.written === true,
    writtenKeywords: texts(v.writtenKeywords),
    writtenPeople: texts(v.writtenPeople),
    ratingSaved: num(v.ratingSaved),
  };
}

/**
 * The job's keyword store (kept by the jobs feature) as this step reads it: the whole object and
 * where it lives; null until the store of the job's previews folder is in memory, so nothing is
 * written over a store not read yet.
 */
export const store = computed<{ path: string; doc: Record<string, unknown> } | null>(() => {
  const folder = job.value.previewsFolder;
  if (!folder || keywordStoreFolder.value !== folder) return null;
  return { path: `${folder}/${KEYWORD_STORE_NAME}`, doc: keywordStore.value as unknown as Record<string, unknown> };
});

export function recordsOf(doc: Record<string, unknown> | undefined): Map<string, KeywordRecord> {
  const out = new Map<string, KeywordRecord>();
  const tags = doc && isObject(doc.tags) ? doc.tags : {};
  for (const [path, v] of Object.entries(tags)) {
    const r = keywordRecord(v);
    if (r) out.set(path, r);
  }
  return out;
}

/** The store with these records' saved state changed (their other fields kept). */
export function withRecords(doc: Record<string, unknown>, changes: ReadonlyMap<string, Partial<KeywordRecord>>): Record<string, unknown> {
  const tags = { ...(isObject(doc.tags) ? doc.tags : {}) };
  for (const [path, change] of changes) {
    const cur = isObject(tags[path]) ? tags[path] : {};
    const next: Record<string, unknown> = { ...cur, ...change };
    if (change.writtenKeywords === undefined && 'writtenKeywords' in change) delete next.writtenKeywords;
    tags[path] = next;
  }
  return { ...doc, tags };
}

function tagOf(r: KeywordRecord): TagRecord {
  return { keywords: r.keywords, caption: r.caption, headline: r.headline, rating: r.rating, approved: r.approved, written: r.written, error: r.error };
}

/** The job's files with their tag records taken from the store. */
export function withTags(j: Job, records: ReadonlyMap<string, KeywordRecord>): Job {
  let changed = false;
  const files = j.files.map((f) => {
    const r = records.get(f.path);
    if (!r) return f;
    const t = tagOf(r);
    if (f.tag && JSON.stringify(f.tag) === JSON.stringify(t)) return f;
    changed = true;
    return { ...f, tag: t };
  });
  return changed ? { ...j, files } : j;
}

/** Writes the store back at once after the step changed records (the jobs feature's store takes them). */
export async function saveStore(doc: Record<string, unknown>): Promise<void> {
  if (!store.value) return;
  keywordStore.value = { ...keywordStore.value, tags: isObject(doc.tags) ? doc.tags : {} };
  updateJob((j) => withTags(j, recordsOf(doc)));
  await saveKeywordStoreNow();
}

/** Puts the store's records on the files after every scan and every change of the store. */
export function followKeywordStore(): void {
  effect(() => {
    const s = store.value;
    const j = job.value;
    if (!s) return;
    const next = withTags(j, recordsOf(s.doc));
    if (next !== j) queueMicrotask(() => updateJob((cur) => withTags(cur, recordsOf(s.doc))));
  });
}
