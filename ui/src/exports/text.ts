// The text rules every export for editing follows: place, GPS and shot-list texts, CSV and
// XML texts, file URLs and the file-name prefix of the exports folder. XML text never carries a
// character an XML reader refuses, and a CSV field is quoted whenever it holds a separator.

import { baseName, folderOf } from '../core/job';
import { csvField } from '../files/csv';

/** Location, area, region and country, the non-empty ones joined with ", ". */
export function placeText(p: { location: string; area: string; region: string; country: string }): string {
  return [p.location, p.area, p.region, p.country].filter((x) => x !== '').join(', ');
}

/** "-1.29210, 36.82190", or "" without a position. */
export function gpsText(lat: number | null, lon: number | null): string {
  return lat === null || lon === null ? '' : `${lat.toFixed(5)}, ${lon.toFixed(5)}`;
}

/** A coordinate with `digits` decimals, or "" without one. */
export function coordinate(v: number | null, digits: number): string {
  return v === null ? '' : v.toFixed(digits);
}

/** Whole seconds (rounded, at least 0) as M:SS, or H:MM:SS from one hour on. */
export function shotTime(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return h > 0 ? `${h}:${two(m)}:${two(s % 60)}` : `${m}:${two(s % 60)}`;
}

export interface Shot {
  start: number;
  end: number;
  text: string;
}

/** "0:02–0:05 lion walks; 1:10–1:12 pan". */
export function shotListText(shots: readonly Shot[]): string {
  return shots.map((s) => `${shotTime(s.start)}\u2013${shotTime(s.end)} ${s.text}`).join('; ');
}

/** The clip's folder: its path without the last "/" and name. */
export const clipFolder = (path: string): string => folderOf(path);

/** The file name without its last extension. */
export function clipName(fileName: string): string {
  const dot = fileName.lastIndexOf('.');
  return dot > 0 ? fileName.slice(0, dot) : fileName;
}

/**
 * CSV text: the column names, then one record a row, fields joined with "," and every record
 * ended by CR LF; a field with a quote, comma, CR or LF is quoted. A byte-order mark in front
 * when asked for (the files people open in spreadsheets).
 */
export function csvText(columns: readonly string[], rows: readonly (readonly string[])[], bom: boolean): string {
  const lines = [columns, ...rows].map((r) => r.map(csvField).join(',') + '\r\n');
  return (bom ? '\uFEFF' : '') + lines.join('');
}

// Characters XML 1.0 refuses even as references: C0 controls other than TAB, LF and CR.
const XML_CONTROLS = /[\u0000-\u0008\u000B\u000C\u000E-\u001F]/g;

/** Text for an XML attribute value or element: "&", "<", ">" and '"' escaped, control characters removed. */
export function xmlText(text: string): string {
  return text
    .replace(XML_CONTROLS, '')
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

/** "file://" + host + the path with each segment percent-encoded ("/a b/#1.mov" → "/a%20b/%231.mov"). */
export function fileUrl(path: string, host = ''): string {
  return `file://${host}${path.split('/').map(encodeURIComponent).join('/')}`;
}

/** The job name kept to letters, digits, "_", "-" and spaces, white space runs made "_"; "Quenwick" when nothing is left. */
export function filePrefix(jobName: string): string {
  const kept = jobName.replace(/[^\p{L}\p{N}_\- ]/gu, '').trim().replace(/\s+/g, '_');
  return kept || 'Quenwick';
}

/** Where an export file goes: "{folder}/{prefix}_{name}". */
export function exportPath(folder: string, jobName: string, name: string): string {
  return `${folder.replace(/\/+$/, '')}/${filePrefix(jobName)}_${name}`;
}

/** The shown name of a written path. */
export const writtenName = (path: string): string => baseName(path);
