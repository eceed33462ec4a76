// The selects for a client or for social media: which stills go (their stars at least the
// threshold, and a preview to copy), where the copies go and what the row says when they're
// there. Plain functions; the row in KeywordsStep only arranges them.

import { activeFiles, folderOf, type Job, type JobFile } from '../core/job';
import type { KeywordRecord } from './keywordStore';

/** The thresholds offered, and the one chosen at first. */
export const SELECT_THRESHOLDS = [1, 2, 3, 4, 5] as const;
export const DEFAULT_THRESHOLD = 4;

/** "★★★★ and up". */
export const thresholdLabel = (stars: number) => `${'★'.repeat(stars)} and up`;

/**
 * A still's stars: its keyword record's rating, else the stars it was picked with in the job,
 * else 0. A record without a rating (0) leaves the picked stars standing.
 */
export function starsOf(f: JobFile, records: ReadonlyMap<string, KeywordRecord>, picks: unknown): number {
  const rating = records.get(f.path)?.rating ?? 0;
  if (rating > 0) return rating;
  const picked = typeof picks === 'object' && picks !== null ? (picks as Record<string, unknown>)[f.path] : undefined;
  return typeof picked === 'number' && Number.isFinite(picked) ? picked : 0;
}

/** [preview, file name] of each still of the job with at least `threshold` stars and a preview, in the job's order; never a clip. */
export function selectItems(j: Job, records: ReadonlyMap<string, KeywordRecord>, threshold: number): [string, string][] {
  return activeFiles(j)
    .filter((f) => f.kind === 'still' && f.preview !== '' && starsOf(f, records, j.kept.picks) >= threshold)
    .map((f) => [f.preview, f.name || f.path]);
}

/** "Selects 4★+" in the job's exports folder, else in the job file's folder; "" with neither. */
export function selectsFolder(j: Pick<Job, 'exportsFolder'>, jobFilePath: string, threshold: number): string {
  const base = j.exportsFolder || (jobFilePath ? folderOf(jobFilePath) : '');
  return base ? `${base.replace(/\/+$/, '')}/Selects ${threshold}★+` : '';
}

export const selectsCopied = (count: number, dest: string, maxPx: number) =>
  `${count} selects copied to ${dest} (preview JPEGs, ${maxPx} px on the long side).`;
