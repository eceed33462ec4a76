// The recent jobs of the start screen ("recent-jobs.json", compact JSON): at
// most eight, newest first, one entry per job file path.

import { signal } from '@preact/signals';
import { appFiles, readQuietly, writeQuietly, type AppFiles } from './appFiles';
import { isObject, parseJson } from './json';

export interface RecentJob {
  /** The job file's full path. */
  path: string;
  name: string;
  /** ISO-8601 in UTC with milliseconds. */
  savedAt: string;
}

export const RECENT_FILE = 'recent-jobs.json';
export const RECENT_LIMIT = 8;

/** The list in the file; a missing, unreadable or malformed file, or entries of the wrong shape, drop out. */
export function parseRecentJobs(text: string | null): RecentJob[] {
  const json = parseJson(text);
  if (!Array.isArray(json)) return [];
  const seen = new Set<string>();
  const out: RecentJob[] = [];
  for (const e of json) {
    if (!isObject(e) || typeof e.path !== 'string' || typeof e.name !== 'string' || typeof e.savedAt !== 'string') continue;
    if (seen.has(e.path)) continue;
    seen.add(e.path);
    out.push({ path: e.path, name: e.name, savedAt: e.savedAt });
  }
  return out.slice(0, RECENT_LIMIT);
}

/** The list with this job first, any older entry of the same path gone, cut to eight. */
export function withRecentJob(list: readonly RecentJob[], job: { path: string; name: string }, now: Date): RecentJob[] {
  const entry = { path: job.path, name: job.name, savedAt: now.toISOString() };
  return [entry, ...list.filter((e) => e.path !== job.path)].slice(0, RECENT_LIMIT);
}

export const recentJobs = signal<RecentJob[]>([]);
/** The file has been read (or found missing). */
export const recentLoaded = signal(false);

export async function loadRecentJobs(files: AppFiles = appFiles): Promise<RecentJob[]> {
  const list = parseRecentJobs(await readQuietly(files, RECENT_FILE));
  recentJobs.value = list;
  recentLoaded.value = true;
  return list;
}

/**
 * Puts a job first in the list and writes the file (a failed write is
 * ignored). Called when a job with folders gets its job file path.
 */
export async function rememberJob(job: { path: string; name: string }, files: AppFiles = appFiles): Promise<void> {
  const list = withRecentJob(recentJobs.value, job, new Date());
  recentJobs.value = list;
  await writeQuietly(files, RECENT_FILE, JSON.stringify(list));
}
