// Which stills want a preview, in which calls, and what an answer changes: the job's files get
// their previews, the keyword store each still's preview or the reason it has none. Plain
// functions, so that the background pass, the "Make previews" step and single stills agree.

import type { PreviewOutcome } from '../bridge/commands';
import type { JobFile } from '../core/job';

/** Stills per call, as the back end takes them best. */
export const PREVIEW_BATCH = 25;
/** The job's longest preview side when it sets none. */
export const DEFAULT_MAX_PX = 2048;
/** What a still's record says when the back end gave neither a preview nor a reason. */
export const NO_PREVIEW_MADE = 'No preview was made.';

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The job's `maxPx` setting: a whole number of at least 64, else 2048. */
export function maxPxOf(kept: Record<string, unknown>): number {
  const v = kept.maxPx;
  return typeof v === 'number' && Number.isInteger(v) && v >= 64 ? v : DEFAULT_MAX_PX;
}

/** The reason recorded in the store for a still that has no preview, else "". */
export function recordedError(previews: Record<string, unknown>, path: string): string {
  const e = obj(previews[path]).error;
  return typeof e === 'string' ? e : '';
}

/**
 * The stills that want a preview, in the job's order: those without one and, unless
 * `retryFailed`, without a recorded reason either (the background pass doesn't try again
 * what failed; the step does).
 */
export function stillsWanting(files: readonly JobFile[], previews: Record<string, unknown>, retryFailed: boolean): string[] {
  return files.filter((f) => f.kind === 'still' && !f.preview && (retryFailed || !recordedError(previews, f.path))).map((f) => f.path);
}

export function inBatches<T>(list: readonly T[], size = PREVIEW_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

/** Every still of a call that failed as a whole, with the call's text. */
export function failedCall(raws: readonly string[], error: string): PreviewOutcome[] {
  return raws.map((raw) => ({ raw, result: null, error }));
}

/**
 * The outcomes laid onto the job's files and the store's records, by each outcome's `raw`:
 * a preview replaces the file's and the record's; a failure is recorded as the reason (the
 * back end's, else "No preview was made.") and takes away no preview a file already has.
 */
export function withOutcomes(
  files: readonly JobFile[],
  previews: Record<string, unknown>,
  outcomes: readonly PreviewOutcome[],
): { files: JobFile[]; previews: Record<string, unknown> } {
  const made = new Map<string, string>();
  const next = { ...previews };
  for (const o of outcomes) {
    if (o.result) {
      made.set(o.raw, o.result.preview);
      const record: Record<string, unknown> = { ...obj(next[o.raw]), path: o.result.preview };
      delete record.error;
      next[o.raw] = record;
    } else {
      next[o.raw] = { error: o.error ?? NO_PREVIEW_MADE };
    }
  }
  const out = files.map((f) => (made.has(f.path) && made.get(f.path) !== f.preview ? { ...f, preview: made.get(f.path)! } : f));
  return { files: out, previews: next };
}

/** "{file name}: {reason}" for each still that got no preview. */
export function failureLines(outcomes: readonly PreviewOutcome[]): string[] {
  return outcomes.filter((o) => !o.result).map((o) => `${o.raw.slice(o.raw.lastIndexOf('/') + 1)}: ${o.error ?? NO_PREVIEW_MADE}`);
}

/** The step's closing line; `made` counts stills and clips that got their pictures. */
export function summary(made: number, failed: number, stopped: boolean, clipsFailed = 0): string {
  const parts = [made === 1 ? '1 preview made' : `${made} previews made`];
  if (failed > 0) parts.push(failed === 1 ? '1 still without one (see the log)' : `${failed} stills without one (see the log)`);
  if (clipsFailed > 0) parts.push(clipsFailed === 1 ? '1 clip without pictures (see the log)' : `${clipsFailed} clips without pictures (see the log)`);
  return `${stopped ? 'Stopped: ' : ''}${parts.join(', ')}.`;
}
