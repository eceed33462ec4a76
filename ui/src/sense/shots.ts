// The shot lists found on this computer, merged into the clips' records of the keyword store:
// the shots' keywords join the clip's (case ignored, the first spelling kept), a shot list the
// clip already has (one the cloud service wrote, say) stays, and new keywords clear the marks
// that said the clip's keywords were approved and written.

import type { ClipShots } from '../bridge/commands';
import { num } from '../core/text';
import { PLACE } from './model';

/** The words of one clip's shots: each movement, each keyword, and the clip's sound and speed. */
export function shotKeywords(c: ClipShots): string[] {
  const out: string[] = [];
  for (const s of c.shots) {
    if (s.motion) out.push(s.motion);
    for (const [label] of s.labels) out.push(label);
  }
  if (c.highFrameRate) out.push('high frame rate');
  if (c.clipped) out.push('clipped sound');
  return out;
}

/** The words without repeats, case ignored, each at its first spelling. */
export function withoutRepeats(words: readonly string[]): string[] {
  const seen = new Set<string>();
  return words.filter((w) => {
    const k = w.toLowerCase();
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

const round2 = (x: number): number => Math.round(x * 100) / 100;

/** One entry a shot: its times to 0.01 s and "{motion} · {first four keywords}", or "shot". */
export function shotEntries(c: ClipShots): { start: number; end: number; text: string }[] {
  return c.shots.map((s) => {
    const parts = [s.motion, s.labels.slice(0, 4).map(([l]) => l).join(', ')].filter((p) => p !== '');
    return { start: round2(s.start), end: round2(s.end), text: parts.length > 0 ? parts.join(' · ') : 'shot' };
  });
}

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The clip's record with its shots merged in; `vocabulary` maps keywords to the client's spellings. */
export function mergeShots(record: unknown, c: ClipShots, vocabulary: (words: string[]) => string[] = (w) => w): Record<string, unknown> {
  const before = obj(record);
  const had = Array.isArray(before.keywords) ? before.keywords.filter((k): k is string => typeof k === 'string') : [];
  const keywords = vocabulary(withoutRepeats([...had, ...shotKeywords(c)]));
  const next: Record<string, unknown> = { caption: '', headline: '', ...before, keywords };
  if (!Array.isArray(before.shots) || before.shots.length === 0) next.shots = shotEntries(c);
  const hadLower = new Set(had.map((k) => k.toLowerCase()));
  const added = keywords.some((k) => !hadLower.has(k.toLowerCase()));
  if (added) {
    next.approved = false;
    next.written = false;
  }
  delete next.error;
  return next;
}

/** "Shot lists found on this computer for 8 of 10 clips (2 couldn't be read: …)." */
export function closingLine(found: number, count: number, failed: number): string {
  const failures = failed > 0 ? ` (${num(failed)} couldn't be read: cinema raw such as BRAW and R3D needs its proxies)` : '';
  return `Shot lists found on ${PLACE} for ${num(found)} of ${num(count)} clips${failures}.`;
}

export const SHOTS_HEADING = `Shot lists on ${PLACE}`;
export const SHOTS_NOTE = 'No Gemini needed';
export const shotsText = (withModel: boolean): string =>
  `Finds the cuts in each clip, the camera's movement in each shot (static, pan, tilt, push in, pull out, handheld), high frame rate and clipped sound${
    withModel ? ', and keywords for each shot from the picture model' : ''
  }. The shot lists go into the editor exports as markers. Shot lists Gemini wrote are kept.`;
export const findLabel = (count: number): string => `Find shots in ${num(count)} clips`;
