// "gemini-tier.json": which of Google's tiers the Gemini key's project is on, as the user
// confirmed it or a quota error named it (compact JSON: `tier`, `at`, optional `note`).
// It never reaches the back end; the tier gate reads it before anything goes to Gemini.

import { signal } from '@preact/signals';
import { appFiles, readQuietly, writeQuietly, type AppFiles } from './appFiles';
import { isObject, parseJson } from './json';

export const TIER_FILE = 'gemini-tier.json';

export type Tier = 'unknown' | 'free' | 'paid';

export interface TierState {
  tier: Tier;
  /** ISO-8601 time of the last change, "" before any. */
  at: string;
  note?: string;
}

export function defaultTier(): TierState {
  return { tier: 'unknown', at: '' };
}

export function parseTier(text: string | null): TierState {
  const json = parseJson(text);
  if (!isObject(json)) return defaultTier();
  const tier = json.tier === 'free' || json.tier === 'paid' ? json.tier : 'unknown';
  const out: TierState = { tier, at: typeof json.at === 'string' ? json.at : '' };
  if (typeof json.note === 'string') out.note = json.note;
  return out;
}

export const geminiTier = signal<TierState>(defaultTier());

export async function loadTier(files: AppFiles = appFiles): Promise<TierState> {
  const t = parseTier(await readQuietly(files, TIER_FILE));
  geminiTier.value = t;
  return t;
}

/** Replaces the file; a failed write is ignored and the tier stays in memory. */
export async function saveTier(t: TierState, files: AppFiles = appFiles): Promise<void> {
  geminiTier.value = t;
  await writeQuietly(files, TIER_FILE, JSON.stringify(t));
}
