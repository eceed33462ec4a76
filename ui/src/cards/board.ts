// The card board's reading: the crew's day files of the last 31 days through `field_info`,
// each file's card log, and the offload history to set the cards against. A failed read
// leaves data out and never stops the board.

import { signal } from '@preact/signals';
import { fieldInfo, offloadHistory, readTextFile } from '../bridge/commands';
import { isObject } from '../settings/json';
import {
  boardRows,
  dayCountsForCard,
  dayPerson,
  readDayFile,
  recentDays,
  type BoardRow,
  type DayData,
  type FieldDayFile,
  type VerifiedRow,
} from './field';

export const boardOpen = signal(false);
export const boardReading = signal(false);
export const boardRowsShown = signal<BoardRow[]>([]);
export const notDownloaded = signal(0);

async function dayFiles(): Promise<FieldDayFile[]> {
  try {
    const info = await fieldInfo();
    const days = isObject(info) && Array.isArray(info.days) ? info.days : [];
    return days.filter(
      (d): d is FieldDayFile =>
        typeof d === 'object' && d !== null && typeof (d as FieldDayFile).day === 'string' && typeof (d as FieldDayFile).path === 'string',
    );
  } catch {
    return [];
  }
}

async function readText(path: string): Promise<string | null> {
  try {
    return await readTextFile(path);
  } catch {
    return null;
  }
}

async function history(): Promise<VerifiedRow[]> {
  try {
    const rows = await offloadHistory();
    return Array.isArray(rows) ? (rows.filter((r) => typeof r === 'object' && r !== null) as VerifiedRow[]) : [];
  } catch {
    return [];
  }
}

let readings = 0;

/** Reads the days and the history again; an earlier reading still on its way is dropped. */
export async function readBoard(nowMs = Date.now()): Promise<void> {
  const n = ++readings;
  boardReading.value = true;
  try {
    const { read, notDownloaded: missing } = recentDays(await dayFiles(), nowMs);
    const texts = await Promise.all(read.map((d) => readText(d.path)));
    const records = read.flatMap((d, i) => (texts[i] === null ? [] : readDayFile(texts[i]!, dayPerson(d), false).custody));
    const rows = boardRows(records, await history(), nowMs);
    if (n !== readings) return;
    boardRowsShown.value = rows;
    notDownloaded.value = missing;
  } finally {
    if (n === readings) boardReading.value = false;
  }
}

/** The days of one card: every recent day's card log, and its takes and card changes on the card's days. */
export async function daysForCard(firstS?: number | null, lastS?: number | null, nowMs = Date.now()): Promise<DayData[]> {
  const { read } = recentDays(await dayFiles(), nowMs);
  const texts = await Promise.all(read.map((d) => readText(d.path)));
  const out: DayData[] = [];
  read.forEach((d, i) => {
    const text = texts[i];
    if (text === null || text === undefined) return;
    out.push(readDayFile(text, dayPerson(d), dayCountsForCard(d.day, firstS, lastS)));
  });
  return out;
}
