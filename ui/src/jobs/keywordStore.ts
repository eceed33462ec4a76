// The keyword store, quenwick-keywords.json beside the previews: the AI
// results, previews and transcripts of the job's files, the shoot
// description and the tagging instructions. Loaded whenever the previews
// folder changes (what is in memory wins), written 800 ms after a change.

import { computed, effect, signal } from '@preact/signals';
import { fileExists, readTextFile, writeTextFile } from '../bridge/commands';
import type { Job, JobFile, TagRecord } from '../core/job';
import { addLog } from '../core/log';
import { job, setJob } from '../core/state';

export const KEYWORD_STORE_NAME = 'quenwick-keywords.json';
export const STORE_SAVE_DELAY_MS = 800;

export type PromptFrom = 'general' | 'nature' | 'brief' | 'edited';

export interface KeywordStore {
  tags: Record<string, unknown>;
  previews: Record<string, unknown>;
  brief: string;
  prompt: string;
  promptFrom: PromptFrom;
  transcripts: Record<string, unknown>;
}

export function emptyStore(): KeywordStore {
  return { tags: {}, previews: {}, brief: '', prompt: '', promptFrom: 'general', transcripts: {} };
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** A store file's text merged under the store in memory: memory wins every path; the texts as the file has them. */
export function mergeStoreText(memory: KeywordStore, text: string): KeywordStore | null {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  const d = obj(doc);
  if (Object.keys(d).length === 0) return null;
  const next: KeywordStore = {
    ...memory,
    tags: { ...obj(d.tags), ...memory.tags },
    previews: { ...obj(d.previews), ...memory.previews },
    transcripts: { ...obj(d.transcripts), ...memory.transcripts },
  };
  if (typeof d.brief === 'string') next.brief = d.brief;
  if (typeof d.prompt === 'string' && d.prompt.trim() !== '') {
    next.prompt = d.prompt;
    const from = d.promptFrom;
    next.promptFrom = from === 'general' || from === 'nature' || from === 'brief' || from === 'edited' ? from : 'edited';
  }
  return next;
}

/** Another job's store merged in: its results under the current ones, its brief only when the current one is empty. */
export function mergeOtherStore(memory: KeywordStore, text: string): KeywordStore {
  const read = mergeStoreText({ ...memory, brief: '', prompt: '' }, text);
  if (!read) return memory;
  const brief = memory.brief === '' && read.brief.trim() !== '' ? read.brief : memory.brief;
  return { ...memory, tags: read.tags, previews: read.previews, transcripts: read.transcripts, brief };
}

/** Merges the store of another job's previews folder into this one; failures are ignored. */
export async function mergeKeywordStoreFrom(folder: string): Promise<void> {
  const path = `${folder}/${KEYWORD_STORE_NAME}`;
  try {
    if (!(await fileExists(path))) return;
    keywordStore.value = mergeOtherStore(keywordStore.value, await readTextFile(path));
    applyStore();
  } catch {
    // The other job's store is optional.
  }
}

/** The store's text: its keys in order, two spaces of indentation. */
export function storeText(s: KeywordStore): string {
  return JSON.stringify({ tags: s.tags, previews: s.previews, brief: s.brief, prompt: s.prompt, promptFrom: s.promptFrom, transcripts: s.transcripts }, null, 2);
}

/** The store with the job files' own results in (they are the newer). */
export function storeWithJob(s: KeywordStore, files: readonly JobFile[]): KeywordStore {
  const tags = { ...s.tags };
  const previews = { ...s.previews };
  const transcripts = { ...s.transcripts };
  for (const f of files) {
    // Over the stored record, so what other steps keep in it (what was written, the saved stars) stays.
    if (f.tag) tags[f.path] = { ...obj(tags[f.path]), ...f.tag };
    if (f.preview) previews[f.path] = { ...obj(previews[f.path]), path: f.preview };
    if (f.transcript || f.speechSummary) transcripts[f.path] = { ...obj(transcripts[f.path]), transcript: f.transcript, summary: f.speechSummary };
  }
  return { ...s, tags, previews, transcripts };
}

function tagRecord(v: unknown): TagRecord | null {
  const t = obj(v);
  if (!Array.isArray(t.keywords)) return null;
  const text = (x: unknown) => (typeof x === 'string' ? x : '');
  return {
    keywords: t.keywords.filter((k): k is string => typeof k === 'string'),
    caption: text(t.caption),
    headline: text(t.headline),
    rating: typeof t.rating === 'number' ? t.rating : null,
    approved: t.approved === true,
    written: t.written === true,
    error: text(t.error),
  };
}

/** The job's files with what the store holds for them, where they hold nothing of their own. */
export function filesWithStore(files: readonly JobFile[], s: KeywordStore): JobFile[] {
  return files.map((f) => {
    let next = f;
    if (!f.tag) {
      const tag = tagRecord(s.tags[f.path]);
      if (tag) next = { ...next, tag };
    }
    if (!f.preview) {
      const p = s.previews[f.path];
      const path = typeof p === 'string' ? p : typeof obj(p).path === 'string' ? (obj(p).path as string) : '';
      if (path) next = { ...next, preview: path };
    }
    if (!f.transcript) {
      const tr = obj(s.transcripts[f.path]);
      const text = typeof tr.transcript === 'string' ? tr.transcript : typeof tr.text === 'string' ? tr.text : '';
      if (text) next = { ...next, transcript: text, speechSummary: typeof tr.summary === 'string' ? tr.summary : f.speechSummary };
    }
    return next;
  });
}

/** The store in memory; the tagging and preview features read and change it. */
export const keywordStore = signal<KeywordStore>(emptyStore());
/** The previews folder whose store has been loaded (or found missing); nothing is written before. */
const loadedFor = signal<string | null>(null);
/** The previews folder whose store is in memory (loaded, or found missing), else null. */
export const keywordStoreFolder = computed(() => loadedFor.value);
let lastWritten = '';
/** The file in the previews folder holds records: emptying the store must still reach it once. */
let fileHoldsRecords = false;
const holdsRecords = (s: KeywordStore) => Object.keys(s.tags).length > 0 || Object.keys(s.previews).length > 0;

/** Clears what the previous job's store held (opening another job). */
export function resetKeywordStore(): void {
  keywordStore.value = emptyStore();
  loadedFor.value = null;
  lastWritten = '';
  fileHoldsRecords = false;
}

/** Puts the store's records onto the job's files that have none (after a scan or a load). */
export function applyStore(j: Job = job.value): void {
  const files = filesWithStore(j.files, keywordStore.value);
  if (files.some((f, i) => f !== j.files[i])) setJob({ ...j, files });
}

/** Reads the store of the previews folder; failures are ignored. */
export async function loadKeywordStore(folder: string): Promise<void> {
  if (!folder) return;
  const path = `${folder}/${KEYWORD_STORE_NAME}`;
  try {
    if (await fileExists(path)) {
      const merged = mergeStoreText(keywordStore.value, await readTextFile(path));
      if (merged && job.value.previewsFolder === folder) {
        fileHoldsRecords ||= holdsRecords(merged);
        keywordStore.value = merged;
        applyStore();
        addLog('Picked up keywords saved from an earlier session.');
      }
    }
  } catch {
    // An unreadable store is left as it is; the next save writes what memory holds.
  }
  if (job.value.previewsFolder === folder) loadedFor.value = folder;
}

/** Writes the store now (a step that changed records waits for it); the follower then has nothing to write. */
export async function saveKeywordStoreNow(): Promise<void> {
  const j = job.value;
  if (!j.previewsFolder) return;
  const text = storeText(storeWithJob(keywordStore.value, j.files));
  await writeTextFile(`${j.previewsFolder}/${KEYWORD_STORE_NAME}`, text);
  lastWritten = text;
  fileHoldsRecords = holdsRecords(storeWithJob(keywordStore.value, j.files));
}

/**
 * Follows the previews folder (loading its store) and writes the store 800 ms
 * after a change, never while a job is opened or merged, nor while it holds
 * neither AI results nor previews.
 */
export function followKeywordStore(opening: { value: boolean }, settled: { value: number }): () => void {
  let folder: string | null = null;
  let seen = -1;
  const stopLoad = effect(() => {
    const f = job.value.previewsFolder;
    const s = settled.value;
    if (opening.value) return;
    if (f === folder && s === seen) return;
    folder = f;
    seen = s;
    void loadKeywordStore(f);
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stopSave = effect(() => {
    const j = job.value;
    const s = keywordStore.value;
    void settled.value;
    if (opening.value || !j.previewsFolder || loadedFor.value !== j.previewsFolder) return;
    clearTimeout(timer);
    timer = setTimeout(() => {
      const all = storeWithJob(s, j.files);
      const holds = holdsRecords(all);
      // An empty store is written only over a file that still holds records (the change
      // that emptied it), so cleared tags don't come back at the next opening.
      if (!holds && !fileHoldsRecords) return;
      const text = storeText(all);
      if (text === lastWritten) return;
      writeTextFile(`${j.previewsFolder}/${KEYWORD_STORE_NAME}`, text).then(
        () => {
          lastWritten = text;
          fileHoldsRecords = holds;
        },
        () => undefined,
      );
    }, STORE_SAVE_DELAY_MS);
  });
  return () => {
    stopLoad();
    stopSave();
    clearTimeout(timer);
  };
}
