// The every-file list as a spreadsheet: one row per listed file, byte order
// mark, CR LF after every row. Texts from files and from AI can start like a
// spreadsheet formula; such cells get a leading apostrophe so that a
// spreadsheet shows them as text and never runs them. The numeric columns
// (latitude, longitude, rating) are written as numbers.

import type { ProtectPosition } from '../core/handoff';
import { baseName, folderOf, type CameraGroup, type JobFile, type Position } from '../core/job';
import { positionText } from './filters';

export const CSV_HEADER = [
  'File Name',
  'Folder',
  'Camera',
  'Date and time (camera clock)',
  'Time (UTC, corrected)',
  'Latitude',
  'Longitude',
  'Position from',
  'Place',
  'Keywords',
  'Caption',
  'Rating',
  'Status',
  'Speech summary',
  'Headline',
] as const;

/** A position after the job's protection of sensitive places; null removes it. */

const noProtection: ProtectPosition = (_f, p) => ({ lat: p.lat, lon: p.lon });

/** Text that a spreadsheet would read as a formula gets a leading apostrophe. */
export function guardFormula(text: string): string {
  return /^[=+\-@\t\r]/.test(text) ? `'${text}` : text;
}

export function csvField(text: string): string {
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/** A list's file name after the job: "{job name} {file}", the name kept to safe characters ("Quenwick" when none are left). */
export function jobListName(jobName: string, file: string): string {
  const kept = jobName.replace(/[^\p{L}\p{N}_ .-]/gu, '').trim();
  return `${kept || 'Quenwick'} ${file}`;
}

/** The file name "{job name} files.csv". */
export function csvFileName(jobName: string): string {
  return jobListName(jobName, 'files.csv');
}

const CAPTURE = /^(\d{4})\D(\d{2})\D(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/;

/**
 * The capture time corrected to UTC: by the file's own time zone, else by the
 * camera's clock offset; "" when neither is known or the time can't be read.
 */
export function utcTime(f: JobFile, camera: CameraGroup | undefined): string {
  const m = CAPTURE.exec(f.captured);
  if (!m) return '';
  // A zone is what the camera's time is ahead of UTC; a camera clock's offset is what is added
  // to its times to reach UTC.
  let toUtcSeconds: number;
  if (f.tzOffsetMinutes !== null) toUtcSeconds = -f.tzOffsetMinutes * 60;
  else if (camera && camera.clockOffsetSeconds !== null) toUtcSeconds = camera.clockOffsetSeconds;
  else return '';
  const local = Date.UTC(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]);
  if (Number.isNaN(local)) return '';
  const iso = new Date(local + toUtcSeconds * 1000).toISOString();
  return `${iso.slice(0, 10)} ${iso.slice(11, 19)} UTC`;
}

function csvStatus(f: JobFile): string {
  const t = f.tag;
  if (!t) return 'Not tagged';
  if (t.error) return 'Tagging failed';
  if (t.written) return 'Saved';
  return t.approved ? 'Approved' : 'Not approved';
}

function csvPlace(f: JobFile): string {
  const p = f.place;
  const values = [f.position?.pinName, p?.location, p?.city, p?.state, p?.country];
  const out: string[] = [];
  for (const v of values) {
    const t = (v ?? '').trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out.join(', ');
}

export function filesCsv(files: readonly JobFile[], cameras: readonly CameraGroup[], protect: ProtectPosition = noProtection): string {
  const byId = new Map(cameras.map((c) => [c.id, c]));
  const lines = [CSV_HEADER.map(csvField).join(',')];
  for (const f of files) {
    const camera = byId.get(f.camera);
    const pos = f.position ? protect(f, f.position) : null;
    const text = (s: string) => csvField(guardFormula(s));
    const number = (n: number | null | undefined, digits?: number) =>
      n === null || n === undefined || !Number.isFinite(n) ? '' : digits === undefined ? String(n) : n.toFixed(digits);
    const t = f.tag;
    lines.push(
      [
        text(f.name || baseName(f.path)),
        text(folderOf(f.path)),
        text(camera?.label ?? ''),
        text(f.captured),
        text(utcTime(f, camera)),
        number(pos?.lat, 6),
        number(pos?.lon, 6),
        text(positionText(f).text),
        text(csvPlace(f)),
        text(t && !t.error ? t.keywords.join('; ') : ''),
        text(t?.caption ?? ''),
        number(t?.rating),
        text(csvStatus(f)),
        text(f.speechSummary),
        text(t?.headline ?? ''),
      ].join(','),
    );
  }
  return '\uFEFF' + lines.map((l) => l + '\r\n').join('');
}
