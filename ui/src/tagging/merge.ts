// A file's tag record after a run: Gemini's keywords, then the on-device ones, each once
// (the first spelling stays), through the client's vocabulary; Gemini's caption, headline
// and shots where it gave them; the stars kept.

import type { TagShot } from '../bridge/commands';
import type { TagRecord } from '../core/job';
import { applyVocabulary, type Vocabulary } from './vocabulary';

export type Shot = TagShot;

/** The record as the step keeps it: the job's tag record with a clip's shots. */
export type Tagged = TagRecord & { shots?: Shot[] };

export interface GeminiResult {
  keywords: string[];
  caption: string;
  headline: string;
  shots?: Shot[];
}

export function mergeKeywords(gemini: readonly string[], local: readonly string[], vocabulary: Vocabulary | null): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const k of [...gemini, ...local]) {
    const t = k.trim();
    if (!t || seen.has(t.toLowerCase())) continue;
    seen.add(t.toLowerCase());
    out.push(t);
  }
  return vocabulary ? applyVocabulary(out, vocabulary) : out;
}

export function recordAfter(
  old: Tagged | null,
  gemini: GeminiResult | null,
  local: readonly string[],
  vocabulary: Vocabulary | null,
  framesSent: boolean,
  pickRating: number | null,
): Tagged {
  const rec: Tagged = {
    keywords: mergeKeywords(gemini?.keywords ?? [], local, vocabulary),
    caption: gemini ? gemini.caption : (old?.caption ?? ''),
    headline: gemini && gemini.headline !== '' ? gemini.headline : (old?.headline ?? ''),
    rating: old ? old.rating : pickRating,
    approved: false,
    written: false,
    error: '',
  };
  const shots = framesSent && gemini?.shots ? gemini.shots : old?.shots;
  if (shots) rec.shots = shots;
  return rec;
}

/** A failed file: no keywords or caption, the error kept. */
export function failedRecord(old: Tagged | null, error: string, pickRating: number | null): Tagged {
  return { keywords: [], caption: '', headline: old?.headline ?? '', rating: old ? old.rating : pickRating, approved: false, written: false, error };
}

/** The "tag" log line's result: "{n} keywords, caption {m} chars" and the shots when some came back. */
export function tagSummary(r: GeminiResult): string {
  const shots = r.shots && r.shots.length > 0 ? `, ${r.shots.length} shots` : '';
  return `${r.keywords.length} keywords, caption ${r.caption.length} chars${shots}`;
}
