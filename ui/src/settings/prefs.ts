// The preferences that give new jobs their defaults ("prefs.json", written
// with one-space indentation). Read once when the page starts; written only by
// the start screen's first-run "Save" and by "Use these for new jobs".

import { signal } from '@preact/signals';
import { appFiles, readQuietly, writeQuietly, type AppFiles } from './appFiles';
import { isObject, parseJson } from './json';

export type MediaChoice = 'auto' | 'stills' | 'video' | 'both';
export type StartChoice = 'everything' | 'essentials';

export interface Prefs {
  /** The first-run question of the start screen was answered. */
  asked: boolean;
  media: MediaChoice;
  start: StartChoice;
  /** Feature id to the default of new jobs. */
  features: Record<string, boolean>;
}

export const PREFS_FILE = 'prefs.json';

export function defaultPrefs(): Prefs {
  return { asked: false, media: 'auto', start: 'everything', features: {} };
}

const MEDIA: readonly string[] = ['auto', 'stills', 'video', 'both'];
const START: readonly string[] = ['everything', 'essentials'];

/**
 * The file's keys laid over the defaults. A missing or malformed file, and any
 * key of the wrong kind, keeps the defaults.
 */
export function parsePrefs(text: string | null): Prefs {
  const p = defaultPrefs();
  const json = parseJson(text);
  if (!isObject(json)) return p;
  if (typeof json.asked === 'boolean') p.asked = json.asked;
  if (typeof json.media === 'string' && MEDIA.includes(json.media)) p.media = json.media as MediaChoice;
  if (typeof json.start === 'string' && START.includes(json.start)) p.start = json.start as StartChoice;
  if (isObject(json.features)) {
    for (const [id, on] of Object.entries(json.features)) if (typeof on === 'boolean') p.features[id] = on;
  }
  return p;
}

export function prefsText(p: Prefs): string {
  return JSON.stringify({ asked: p.asked, media: p.media, start: p.start, features: p.features }, null, 1);
}

export const prefs = signal<Prefs>(defaultPrefs());
/** The file has been read (or found missing); until then the defaults are only a stand-in. */
export const prefsLoaded = signal(false);

export async function loadPrefs(files: AppFiles = appFiles): Promise<Prefs> {
  const p = parsePrefs(await readQuietly(files, PREFS_FILE));
  prefs.value = p;
  prefsLoaded.value = true;
  return p;
}

/** Replaces the whole file; a failed write is ignored and the values stay in memory. */
export async function savePrefs(p: Prefs, files: AppFiles = appFiles): Promise<void> {
  prefs.value = p;
  await writeQuietly(files, PREFS_FILE, prefsText(p));
}
