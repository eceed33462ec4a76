// Matching a log's rows to the job's clips, and the details a matched row
// gives its clip: scene (with the shot), take, notes, circled and keywords.
// A row matches one clip or none: a name two clips share, or a time code two
// clips are near, matches neither, and nothing is ever guessed. Pure: the
// job's log details in, the new ones out.

import type { LogDetails, LogValues } from '../core/job';
import type { LogMapping } from './logMapping';
import type { LogTable } from './logTable';
import { isDropFrame, readTimecode, roundHalfAway, timeBase } from './timecode';

/** What matching needs of a clip. */
export interface LogClip {
  path: string;
  reel: string | null;
  timecode: string | null;
  fpsNum: number;
  fpsDen: number;
}

export interface Unmatched {
  /** 1 for the first data row. */
  row: number;
  /** The row's cells joined with TAB. */
  text: string;
}

export interface LogMatch {
  details: Map<string, LogDetails>;
  unmatched: Unmatched[];
}

/** A name as rows and clips are compared: no folder ("/" or "\\"), no last extension, trimmed, lower case. */
export function matchName(name: string): string {
  let end = name.length;
  while (end > 0 && (name[end - 1] === '/' || name[end - 1] === '\\')) end--;
  const start = Math.max(name.lastIndexOf('/', end - 1), name.lastIndexOf('\\', end - 1)) + 1;
  const dot = name.lastIndexOf('.', end - 1);
  return name.slice(start, dot >= start ? dot : end).trim().toLowerCase();
}

/** The whole-number time base of a clip for the time-code rule: its own rate, else the log's FPS, else 25. */
function clipTimeBase(clip: LogClip, headingFps: number): number {
  const own = timeBase(clip.fpsNum, clip.fpsDen);
  if (own > 0) return own;
  return headingFps > 0 ? headingFps : 25;
}

/** A time code's frame count at a time base, as drop frame when its own text is one. */
const framesAt = (text: string, base: number) => readTimecode(text, base, isDropFrame(text, base));

// ---- Details of a row ----

const CIRCLED = new Set(['y', 'yes', 'true', '1', 'x', '✓', '✔', '*', 'circled', 'circle', 'good', 'ok']);

export function isCircled(cell: string): boolean {
  return CIRCLED.has(cell.trim().toLowerCase());
}

/** Scene and shot as one: "12" and "a" give "12A", "12" and "pickup" give "12 pickup". */
export function sceneWithShot(scene: string, shot: string): string {
  if (!scene) return shot;
  if (!shot) return scene;
  return /^\p{L}{1,2}$/u.test(shot) ? `${scene}${shot.toUpperCase()}` : `${scene} ${shot}`;
}

/** The details with one row's laid over them: fields the row gives replace, the others stay. */
function withRow(before: LogDetails | undefined, cell: (column: string | undefined) => string, m: LogMapping): LogDetails {
  const d: LogDetails = { ...before };
  const scene = sceneWithShot(cell(m.fields.scene), cell(m.fields.shot));
  if (scene) d.scene = scene;
  const take = cell(m.fields.take);
  if (take) d.take = take;
  const notes = [cell(m.fields.description), cell(m.fields.comments)].filter((x) => x !== '').join(' | ');
  if (notes) d.notes = notes;
  if (m.fields.circled) d.circled = isCircled(cell(m.fields.circled));
  const keywordCell = cell(m.fields.keywords);
  const keywords = keywordCell === '' ? [] : keywordCell.split(/[,;]/).map((k) => k.trim()).filter((k) => k !== '');
  if (keywords.length > 0) d.keywords = keywords;
  return d;
}

/** The job's clips indexed once for every row of a log. */
export class ClipIndex {
  private byName = new Map<string, string[]>();
  private byReel = new Map<string, LogClip[]>();

  constructor(clips: readonly LogClip[]) {
    const add = <T,>(map: Map<string, T[]>, key: string, v: T) => {
      const list = map.get(key);
      if (list) list.push(v);
      else map.set(key, [v]);
    };
    for (const c of clips) {
      add(this.byName, matchName(c.path), c.path);
      const reel = (c.reel ?? '').trim().toLowerCase();
      if (reel && c.timecode) add(this.byReel, reel, c);
    }
  }

  /** The one clip of this match name, or null when none or several have it. */
  byClipName(cell: string): string | null {
    if (cell.trim() === '') return null;
    const found = this.byName.get(matchName(cell));
    return found && found.length === 1 ? found[0]! : null;
  }

  /** The one clip of this roll whose start lies within a frame of this time code, or null. */
  byTimecode(roll: string, tc: string, headingFps: number): string | null {
    if (roll === '' || tc === '') return null;
    const near = (this.byReel.get(roll.toLowerCase()) ?? []).filter((c) => {
      const base = clipTimeBase(c, headingFps);
      const a = framesAt(c.timecode!, base);
      const b = framesAt(tc, base);
      return a !== null && b !== null && Math.abs(a - b) <= 1;
    });
    return near.length === 1 ? near[0]!.path : null;
  }
}

/** Every row of the table matched to the clips by the mapping; rows of blank cells are skipped. */
export function matchLog(table: LogTable, m: LogMapping, clips: ClipIndex | readonly LogClip[]): LogMatch {
  const index = clips instanceof ClipIndex ? clips : new ClipIndex(clips);
  const col = new Map(table.columns.map((c, i) => [c, i] as const).reverse());
  const fps = roundHalfAway(Number(table.heading.FPS ?? ''));
  const headingFps = Number.isFinite(fps) && fps > 0 ? fps : 0;
  const details = new Map<string, LogDetails>();
  const unmatched: Unmatched[] = [];
  table.rows.forEach((row, i) => {
    if (row.every((c) => c === '')) return;
    const cell = (column: string | undefined) => (column === undefined ? '' : (row[col.get(column) ?? -1] ?? ''));
    const path =
      m.match === 'tc'
        ? index.byTimecode(cell(m.tapeColumn), cell(m.tcColumn), headingFps)
        : index.byClipName(cell(m.match === 'clip' ? m.clipColumn : m.sourceColumn));
    if (path === null) unmatched.push({ row: i + 1, text: row.join('\t') });
    else details.set(path, withRow(details.get(path), cell, m));
  });
  return { details, unmatched };
}

/** The job's details with each matched clip's replaced as a whole by this import's. */
export function withMatch(values: LogValues, match: LogMatch): LogValues {
  const out = { ...values };
  for (const [path, d] of match.details) out[path] = d;
  return out;
}

const s = (n: number, one: string, more: string) => (n === 1 ? one : more);

/** "{log name}: {n} clips matched, {u} rows not matched." */
export function applyLine(logName: string, match: LogMatch): string {
  const n = match.details.size;
  const u = match.unmatched.length;
  return `${logName}: ${n} ${s(n, 'clip', 'clips')} matched${u > 0 ? `, ${u} rows not matched` : ''}.`;
}

/** The notice over the unmatched rows, and the first 8 of them as listed under it. */
export function unmatchedNotice(match: LogMatch): { title: string; rows: string[] } | null {
  const u = match.unmatched.length;
  if (u === 0) return null;
  return {
    title: `${u} rows didn't match a clip in this job.`,
    rows: match.unmatched.slice(0, 8).map((r) => `Row ${r.row}: ${r.text.slice(0, 120)}`),
  };
}

/** What "Copy them" puts on the clipboard: one line per row, its number, TAB and its text. */
export function unmatchedText(match: LogMatch): string {
  return match.unmatched.map((r) => `${r.row}\t${r.text}`).join('\n');
}
