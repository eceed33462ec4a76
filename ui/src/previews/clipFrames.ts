// The pictures of clips in the "Make previews" step: which clips want them, how many each gets,
// and what an answer changes in the job's files and the keyword store. Plain functions, so that
// the step and its tests agree.

import type { FrameRequest } from '../bridge/commands';
import type { JobFile } from '../core/job';
import { maxPxOf } from './previews';

/** Frames per minute of clip when the job sets none. */
export const DEFAULT_FRAMES_PER_MIN = 3;
/** The fewest and most pictures a clip gets in the step. */
export const MIN_CLIP_FRAMES = 3;
export const MAX_CLIP_FRAMES = 60;

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The job's `framesPerMin`: a positive finite number, else 3. */
export function framesPerMinOf(kept: Record<string, unknown>): number {
  const v = kept.framesPerMin;
  return typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : DEFAULT_FRAMES_PER_MIN;
}

/** The job's `logBoost`: on unless set to false. */
export function logBoostOf(kept: Record<string, unknown>): boolean {
  return kept.logBoost !== false;
}

const seconds = (f: JobFile) => {
  const d = f.clip?.durationSec;
  return typeof d === 'number' && Number.isFinite(d) && d > 0 ? d : 0;
};

/** min(60, max(3, ⌈d / 60 × r⌉)) pictures for a clip of d seconds at r frames a minute. */
export function frameCount(durationSec: number, perMin: number): number {
  const d = Number.isFinite(durationSec) && durationSec > 0 ? durationSec : 0;
  return Math.min(MAX_CLIP_FRAMES, Math.max(MIN_CLIP_FRAMES, Math.ceil((d / 60) * perMin)));
}

/** The frames a stored clip record holds. */
export function storedFrames(previews: Record<string, unknown>, path: string): string[] {
  const frames = obj(previews[path]).frames;
  return Array.isArray(frames) ? frames.filter((x): x is string => typeof x === 'string') : [];
}

/**
 * The clips that want pictures, in the job's order: those without any, and those whose pictures
 * were made at another frames-per-minute (a record older than that setting: when its number of
 * frames isn't what the count rule gives now).
 */
export function clipsWanting(files: readonly JobFile[], previews: Record<string, unknown>, perMin: number): JobFile[] {
  return files.filter((f) => {
    if (f.kind !== 'clip') return false;
    if (!f.preview) return true;
    const rec = obj(previews[f.path]);
    if (typeof rec.perMin === 'number') return rec.perMin !== perMin;
    return storedFrames(previews, f.path).length !== frameCount(seconds(f), perMin);
  });
}

/** The step's call for one clip. */
export function frameRequest(f: JobFile, kept: Record<string, unknown>, outDir: string): FrameRequest {
  const d = seconds(f);
  return { clip: f.path, outDir, durationSec: d, count: frameCount(d, framesPerMinOf(kept)), maxPx: maxPxOf(kept), boost: logBoostOf(kept) };
}

/** The place-group thumbnail's call for a clip without pictures: one small frame. */
export function thumbRequest(f: JobFile, kept: Record<string, unknown>, outDir: string): FrameRequest {
  return { clip: f.path, outDir, durationSec: seconds(f), count: 1, maxPx: 480, boost: logBoostOf(kept) };
}

/**
 * A clip's pictures laid onto the job's files and the store: the first is its preview; the store
 * keeps {raw, preview, frames, method "frames", perMin, width 0, height 0} (with `path`, which
 * every preview record carries, the clip's length for the frame times, and `soundOnly` for a
 * recording's waveform).
 */
export function withClipFrames(
  files: readonly JobFile[],
  previews: Record<string, unknown>,
  clip: JobFile,
  frames: readonly string[],
  perMin: number,
): { files: JobFile[]; previews: Record<string, unknown> } {
  const preview = frames[0] ?? '';
  const record: Record<string, unknown> = { raw: clip.path, preview, frames: [...frames], method: 'frames', perMin, width: 0, height: 0, path: preview };
  if (seconds(clip) > 0) record.durationSec = seconds(clip);
  if (clip.clip?.audioOnly) record.soundOnly = true;
  const out = files.map((f) => (f.path === clip.path && f.preview !== preview ? { ...f, preview } : f));
  return { files: out, previews: { ...previews, [clip.path]: record } };
}

/** A clip's failure recorded in the store; pictures it had from before stay. */
export function withClipFailure(previews: Record<string, unknown>, path: string, error: string): Record<string, unknown> {
  return { ...previews, [path]: { ...obj(previews[path]), error } };
}
