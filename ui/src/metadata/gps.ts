// Positions for the GPS-writing step: the cleaned track copies
// handed to ExifTool, the page's own matching of a time to a track, pins, and
// the protection of sensitive places (named places marked sensitive, and words
// in a file's keywords or caption).

import type { Pin } from '../core/job';
import type { NamedPlace } from '../tracks/companion';
import { placeAt } from '../tracks/places';
import { isObject } from '../settings/json';

export interface TrackPoint {
  lat: number;
  lon: number;
  /** Milliseconds since 1970, UTC. */
  t: number;
}

/** The 32-bit FNV-1a hash of the text's UTF-16 code units, as eight lower-case hex digits. */
export function fnv1a32(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** The file name without its extension, made safe for a settings file's name ("gpx" when nothing is left). */
export function trackStem(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const stem = (dot > 0 ? name.slice(0, dot) : name).replace(/[^A-Za-z0-9-]+/g, '-').slice(0, 40);
  return stem || 'gpx';
}

/** The GPX 1.1 text of a cleaned track: one track, one segment, seven decimals, times with milliseconds. */
export function gpxText(name: string, points: readonly TrackPoint[]): string {
  const esc = name.replaceAll('&', '&amp;').replaceAll('<', '&lt;');
  const pts = points.map((p) => `<trkpt lat="${p.lat.toFixed(7)}" lon="${p.lon.toFixed(7)}"><time>${new Date(p.t).toISOString()}</time></trkpt>`);
  return [
    '<?xml version="1.0" encoding="UTF-8"?>',
    `<gpx version="1.1" creator="Quenwick" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>${esc}</name><trkseg>`,
    ...pts,
    '</trkseg></trk></gpx>',
    '',
  ].join('\n');
}

/** The position at a moment on time-sorted points: interpolated, or the nearest end within the gap; null outside. */
export function positionAt(points: readonly TrackPoint[], tMs: number, maxGapMs: number): { lat: number; lon: number } | null {
  if (points.length === 0) return null;
  let lo = 0;
  let hi = points.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (points[mid]!.t < tMs) lo = mid + 1;
    else hi = mid;
  }
  const after = points[lo];
  const before = points[lo - 1];
  if (after && after.t === tMs) return { lat: after.lat, lon: after.lon };
  if (before && after) {
    if (after.t - before.t > maxGapMs) return null;
    const f = (tMs - before.t) / (after.t - before.t);
    return { lat: before.lat + (after.lat - before.lat) * f, lon: before.lon + (after.lon - before.lon) * f };
  }
  const end = before ?? after!;
  return Math.abs(tMs - end.t) <= maxGapMs ? { lat: end.lat, lon: end.lon } : null;
}

/** Each pinned path's pin: the last pin that names it. */
export function pinByPath(pins: readonly Pin[]): Map<string, Pin> {
  const out = new Map<string, Pin>();
  for (const p of pins) for (const path of p.paths) out.set(path, p);
  return out;
}

/** A number as its shortest decimal text. */
export const coord = (n: number) => String(n);

// ---- Sensitive places ----

/** The job file's named places, each entry's fields checked (those of the wrong type left out). */
export function namedPlacesOf(kept: Record<string, unknown>): NamedPlace[] {
  const list = Array.isArray(kept.namedPlaces) ? kept.namedPlaces.filter(isObject) : [];
  return list.map((p) => {
    const place: NamedPlace = { id: String(p.id ?? ''), name: typeof p.name === 'string' ? p.name : '', sensitive: p.sensitive === true };
    if (Array.isArray(p.polygon)) {
      place.polygon = p.polygon.filter((q): q is [number, number] => Array.isArray(q) && typeof q[0] === 'number' && typeof q[1] === 'number');
    }
    if (typeof p.lat === 'number') place.lat = p.lat;
    if (typeof p.lon === 'number') place.lon = p.lon;
    if (typeof p.radiusM === 'number') place.radiusM = p.radiusM;
    return place;
  });
}

export interface Protection {
  on: boolean;
  words: string[];
  mode: 'round' | 'remove';
  inFiles: boolean;
}

export function protectionOf(kept: Record<string, unknown>): Protection {
  const p = isObject(kept.protection) ? kept.protection : {};
  return {
    on: p.on !== false,
    words: Array.isArray(p.words) ? p.words.filter((w): w is string => typeof w === 'string') : ['rhino', 'rhinoceros', 'pangolin', 'den', 'nest', 'roost', 'burrow'],
    mode: p.mode === 'remove' ? 'remove' : 'round',
    inFiles: p.inFiles !== false,
  };
}

const escapeRe = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** Whether the word stands as a whole word in the text (an "s" or "es" plural counts), in any script. */
export function hasWord(text: string, word: string): boolean {
  const w = word.trim().toLowerCase();
  if (!w) return false;
  return new RegExp(`(?<!\\p{L})${escapeRe(w)}(?:es|s)?(?!\\p{L})`, 'u').test(text.toLowerCase());
}

/** Why a file at this position with these keywords and caption is sensitive, or null when it isn't. */
export function sensitiveReason(
  protection: Protection,
  places: readonly NamedPlace[],
  position: { lat: number; lon: number } | null,
  keywords: readonly string[],
  caption: string,
): string | null {
  if (!protection.on) return null;
  if (position) {
    const place = placeAt(position, places);
    if (place?.sensitive) return place.name ? `in ${place.name}` : 'in a sensitive place';
  }
  const text = `${keywords.join(' ')} \n ${caption}`;
  for (const w of protection.words) {
    if (hasWord(text, w)) return `mentions "${w.trim().toLowerCase()}"`;
  }
  return null;
}

/** The position a sensitive file keeps: rounded to 0.1 degree, or none. */
export function protectedPosition(lat: number, lon: number, mode: Protection['mode']): { lat: number; lon: number } | null {
  if (mode === 'remove') return null;
  const r = (x: number) => Number((Math.round(x * 10) / 10).toFixed(1));
  return { lat: r(lat), lon: r(lon) };
}
