// The every-file screen's rules: what each column says about a file, which
// files a search, camera, day or chip keeps, and how the list is paged. Pure
// functions over the job's records; the screen only lays them out.

import type { CameraGroup, JobFile, PlaceNames } from '../core/job';

export const PAGE_SIZE = 100;

export const CHIPS = ['All', 'No position', 'No place name', 'Not tagged', 'Not approved', 'Approved, not saved', 'Left out'] as const;
export type Chip = (typeof CHIPS)[number];

export type Tone = 'ok' | 'pending' | 'warning';

export interface PositionText {
  text: string;
  tone: Tone;
}

export function positionText(f: JobFile): PositionText {
  const p = f.position;
  if (!p) return { text: 'None', tone: 'warning' };
  switch (p.source) {
    case 'camera':
      return { text: 'From the camera', tone: 'ok' };
    case 'saved':
      return { text: p.pinName ? `Saved · ${p.pinName}` : 'Saved', tone: 'ok' };
    case 'pin':
      return { text: `Pin: ${p.pinName ?? ''} (not saved)`, tone: 'pending' };
    case 'track':
      return { text: f.kind === 'clip' ? 'From the track (goes in exports)' : 'From the track (not saved)', tone: 'pending' };
  }
}

function distinct(values: (string | undefined)[], limit = Infinity): string[] {
  const out: string[] = [];
  for (const v of values) {
    const t = (v ?? '').trim();
    if (t && !out.includes(t)) out.push(t);
    if (out.length >= limit) break;
  }
  return out;
}

/** The table's place: the first two distinct names of place, location, city and state. */
export function placeText(place: PlaceNames | null): string {
  if (!place) return '';
  return distinct([place.named, place.location, place.city, place.state], 2).join(', ');
}

export function hasPlaceName(place: PlaceNames | null): boolean {
  return !!place && distinct([place.named, place.location, place.city, place.state, place.country]).length > 0;
}

/** The table's status of the keywords step. */
export function statusText(f: JobFile): string {
  const t = f.tag;
  if (!t) return 'Not tagged';
  if (t.error) return 'Tagging failed';
  if (t.written) return 'Saved';
  if (t.approved) return f.kind === 'clip' ? 'Approved (exports)' : 'Approved, not saved';
  return 'Not approved';
}

/** The keywords cell: the count and the first four, or the keywords already in the file. */
export function keywordsCell(f: JobFile): { count: string; list: string } | { text: string } {
  const kw = f.tag && !f.tag.error ? f.tag.keywords : [];
  if (kw.length > 0) {
    return { count: kw.length.toLocaleString(), list: kw.slice(0, 4).join(', ') + (kw.length > 4 ? '…' : '') };
  }
  if (f.keywordsInFile.length > 0) return { text: `${f.keywordsInFile.length.toLocaleString()} in file` };
  return { text: '–' };
}

export function chipHolds(chip: Chip, f: JobFile, leftOut: boolean): boolean {
  if (chip === 'Left out') return leftOut;
  if (leftOut) return false;
  const t = f.tag;
  switch (chip) {
    case 'All':
      return true;
    case 'No position':
      return f.position === null;
    case 'No place name':
      return !hasPlaceName(f.place);
    case 'Not tagged':
      return t === null || !!t.error;
    case 'Not approved':
      return t !== null && !t.error && !t.approved;
    case 'Approved, not saved':
      return f.kind === 'still' && t !== null && !t.error && t.approved && !t.written;
  }
}

/** The capture date key of a file: the first ten characters of its capture time. */
export function dayKey(f: JobFile): string {
  return f.captured.slice(0, 10);
}

/** A day key shown as short weekday, day and short month ("Wed 1 May"). */
export function dayLabel(key: string, locale?: string): string {
  const m = /^(\d{4})\D(\d{2})\D(\d{2})$/.exec(key);
  if (!m) return key;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (Number.isNaN(date.getTime())) return key;
  return new Intl.DateTimeFormat(locale, { weekday: 'short', day: 'numeric', month: 'short', timeZone: 'UTC' }).format(date);
}

export interface FileQuery {
  search: string;
  camera: string; // "" for all cameras
  day: string; // "" for every day
}

export function matchesSearch(f: JobFile, query: string, cameras: ReadonlyMap<string, CameraGroup>): boolean {
  const q = query.trim().toLowerCase();
  if (!q) return true;
  const texts = [
    f.name,
    cameras.get(f.camera)?.label ?? '',
    f.place?.named,
    f.place?.location,
    f.place?.city,
    f.place?.state,
    f.place?.country,
    f.position?.pinName,
    f.tag?.caption,
    ...(f.tag?.keywords ?? []),
    ...f.keywordsInFile,
  ];
  return texts.some((t) => !!t && t.toLowerCase().includes(q));
}

export function matchesQuery(f: JobFile, q: FileQuery, cameras: ReadonlyMap<string, CameraGroup>): boolean {
  if (q.camera && f.camera !== q.camera) return false;
  if (q.day && dayKey(f) !== q.day) return false;
  return matchesSearch(f, q.search, cameras);
}

export interface FileListing {
  /** Files the chip lists, in job order. */
  files: JobFile[];
  counts: Record<Chip, number>;
}

/** The listed files for a chip and the count of every chip under the same search, camera and day. */
export function listFiles(
  files: readonly JobFile[],
  leftOut: readonly string[],
  cameras: readonly CameraGroup[],
  q: FileQuery,
  chip: Chip,
): FileListing {
  const out = new Set(leftOut);
  const byId = new Map(cameras.map((c) => [c.id, c]));
  const counts = Object.fromEntries(CHIPS.map((c) => [c, 0])) as Record<Chip, number>;
  const listed: JobFile[] = [];
  for (const f of files) {
    if (!matchesQuery(f, q, byId)) continue;
    const left = out.has(f.path);
    for (const c of CHIPS) if (chipHolds(c, f, left)) counts[c]++;
    if (chipHolds(chip, f, left)) listed.push(f);
  }
  return { files: listed, counts };
}

/** The capture dates of the files, ascending. */
export function captureDays(files: readonly JobFile[]): string[] {
  return [...new Set(files.map(dayKey).filter((d) => d.length === 10))].sort();
}

export interface Page<T> {
  rows: T[];
  page: number; // 0-based, clamped
  pages: number;
  first: number; // 1-based row number of the first row (0 when empty)
  last: number;
  total: number;
}

export function pageOf<T>(items: readonly T[], page: number, size = PAGE_SIZE): Page<T> {
  const total = items.length;
  const pages = Math.max(1, Math.ceil(total / size));
  const p = Math.min(Math.max(0, page), pages - 1);
  const rows = items.slice(p * size, p * size + size);
  return { rows, page: p, pages, first: rows.length ? p * size + 1 : 0, last: p * size + rows.length, total };
}

/** "{first}–{last} of {total}". */
export function pagerRange(p: Page<unknown>): string {
  return `${p.first.toLocaleString()}–${p.last.toLocaleString()} of ${p.total.toLocaleString()}`;
}
