// A picture's touch-up settings as the job keeps them (the job file's `edits`, by path), the
// sliders that make them and how each value reads. An absent key means "as shot" or zero: a
// picture whose settings are all zero has no entry at all, so it counts as untouched. Tint is
// the one key that keeps a 0 (a tint of 0 beside a chosen temperature is a choice).

import { isObject } from '../settings/json';
import type { Job } from '../core/job';

/** A crop in fractions 0..1 of the straightened picture, y from the top. */
export interface Crop {
  x: number;
  y: number;
  w: number;
  h: number;
}

export type SliderKey =
  | 'exposure'
  | 'highlights'
  | 'shadows'
  | 'contrast'
  | 'temp'
  | 'tint'
  | 'vibrance'
  | 'saturation'
  | 'sharpen'
  | 'noise'
  | 'straighten';

export type TouchUp = Partial<Record<SliderKey, number>> & { crop?: Crop };

export interface Slider {
  key: SliderKey;
  label: string;
  min: number;
  max: number;
  step: number;
  /** The value as the row shows it. */
  shown: (v: number) => string;
}

const hundred = (v: number) => String(Math.round(v * 100));

export const SLIDER_GROUPS: readonly { heading: string; sliders: readonly Slider[] }[] = [
  {
    heading: 'Light',
    sliders: [
      { key: 'exposure', label: 'Exposure', min: -3, max: 3, step: 0.05, shown: (v) => `${v > 0 ? '+' : ''}${v.toFixed(2)} EV` },
      { key: 'highlights', label: 'Highlights', min: -1, max: 0, step: 0.01, shown: hundred },
      { key: 'shadows', label: 'Shadows', min: -1, max: 1, step: 0.01, shown: hundred },
      { key: 'contrast', label: 'Contrast', min: -1, max: 1, step: 0.01, shown: hundred },
    ],
  },
  {
    heading: 'Colour',
    sliders: [
      { key: 'temp', label: 'Temperature', min: 2000, max: 12000, step: 50, shown: (v) => `${Math.round(v)} K` },
      { key: 'tint', label: 'Tint', min: -150, max: 150, step: 1, shown: (v) => String(Math.round(v)) },
      { key: 'vibrance', label: 'Vibrance', min: -1, max: 1, step: 0.01, shown: hundred },
      { key: 'saturation', label: 'Saturation', min: -1, max: 1, step: 0.01, shown: hundred },
    ],
  },
  {
    heading: 'Detail',
    sliders: [
      { key: 'sharpen', label: 'Sharpen', min: 0, max: 1, step: 0.01, shown: hundred },
      { key: 'noise', label: 'Noise reduction', min: 0, max: 1, step: 0.01, shown: hundred },
    ],
  },
  {
    heading: 'Straighten & crop',
    sliders: [{ key: 'straighten', label: 'Straighten', min: -15, max: 15, step: 0.1, shown: (v) => `${v.toFixed(1)}°` }],
  },
];

const KEYS = new Set<string>(SLIDER_GROUPS.flatMap((g) => g.sliders.map((s) => s.key)));

/** Whether the settings change anything: some value defined and not zero. */
export function isSet(s: TouchUp | undefined): boolean {
  if (!s) return false;
  return Object.entries(s).some(([k, v]) => (k === 'crop' ? v !== undefined : typeof v === 'number' && v !== 0));
}

/** The settings with one slider's value; 0 removes the key, except for tint. */
export function withValue(s: TouchUp, key: SliderKey, value: number): TouchUp {
  const next: TouchUp = { ...s };
  if (value === 0 && key !== 'tint') delete next[key];
  else next[key] = value;
  return next;
}

/** The settings without these keys. */
export function without(s: TouchUp, ...keys: (SliderKey | 'crop')[]): TouchUp {
  const next: TouchUp = { ...s };
  for (const k of keys) delete next[k];
  return next;
}

/** The settings as the job file holds them, read strictly: numbers of the known keys and a crop of four numbers. */
function settingsOf(v: unknown): TouchUp | null {
  if (!isObject(v)) return null;
  const s: TouchUp = {};
  for (const [k, n] of Object.entries(v)) {
    if (KEYS.has(k) && typeof n === 'number' && Number.isFinite(n)) s[k as SliderKey] = n;
  }
  const c = v.crop;
  if (isObject(c) && [c.x, c.y, c.w, c.h].every((n) => typeof n === 'number' && Number.isFinite(n))) {
    s.crop = { x: c.x as number, y: c.y as number, w: c.w as number, h: c.h as number };
  }
  return isSet(s) ? s : null;
}

/** The job's touch-up settings by path. */
export function jobEdits(job: Pick<Job, 'kept'>): Record<string, TouchUp> {
  const out: Record<string, TouchUp> = {};
  const kept = job.kept.edits;
  if (!isObject(kept)) return out;
  for (const [path, v] of Object.entries(kept)) {
    const s = settingsOf(v);
    if (s) out[path] = s;
  }
  return out;
}

/** The job with the settings of these paths replaced; settings that aren't set remove the entry. */
export function withEdits(job: Job, changes: Readonly<Record<string, TouchUp | null>>): Job {
  const edits: Record<string, unknown> = isObject(job.kept.edits) ? { ...job.kept.edits } : {};
  for (const [path, s] of Object.entries(changes)) {
    if (s && isSet(s)) edits[path] = s;
    else delete edits[path];
  }
  return { ...job, kept: { ...job.kept, edits } };
}

/** What the browse view's "Paste touch-up" gives a target: the copied settings, never their crop, with the target's own crop. */
export function pastedOnto(target: TouchUp | undefined, copied: TouchUp): TouchUp {
  const next = without(copied, 'crop');
  if (target?.crop) next.crop = target.crop;
  return next;
}
