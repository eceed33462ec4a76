// The window's activity log: what the page did and what went wrong, in the
// order it happened, kept in memory for the page's life and written nowhere
// but into the diagnostics file. addLog is the one way in; every entry is one
// line of text, never markup.

import { signal } from '@preact/signals';

export type LogTone = 'info' | 'warn' | 'error';

export interface LogEntry {
  /** The local time of day as the locale writes it. */
  at: string;
  /** One line. */
  text: string;
  tone: LogTone;
}

export const logEntries = signal<LogEntry[]>([]);

/** The entries one added text makes: one per line that is not blank, all with the same time and tone. */
export function logLines(text: string, tone: LogTone, at: string): LogEntry[] {
  return text
    .split(/\r\n|\n|\r/)
    .filter((line) => line.trim() !== '')
    .map((line) => ({ at, text: line, tone }));
}

/** Adds a text to the log; a text of several lines gives one entry per non-blank line. */
export function addLog(text: string, tone: LogTone = 'info'): void {
  const added = logLines(text, tone, new Date().toLocaleTimeString());
  if (added.length > 0) logEntries.value = [...logEntries.value, ...added];
}

/** One entry as "Copy log" and the diagnostics file write it. */
export function logLine(e: LogEntry): string {
  const mark = e.tone === 'warn' ? 'WARN: ' : e.tone === 'error' ? 'ERROR: ' : '';
  return `${e.at}  ${mark}${e.text}`;
}

/** The whole log, one entry per line. */
export function logText(entries: readonly LogEntry[] = logEntries.value): string[] {
  return entries.map(logLine);
}

/** How many entries the log panel lists: the last 400. */
export const PANEL_ENTRIES = 400;

export function panelEntries(entries: readonly LogEntry[]): readonly LogEntry[] {
  return entries.length > PANEL_ENTRIES ? entries.slice(entries.length - PANEL_ENTRIES) : entries;
}

/** The texts of the last `n` warnings, oldest first ("Report a problem" in the rail footer). */
export function lastWarnings(entries: readonly LogEntry[], n = 3): string[] {
  const warnings = entries.filter((e) => e.tone === 'warn');
  return warnings.slice(Math.max(0, warnings.length - n)).map((e) => e.text);
}

export function problemCount(entries: readonly LogEntry[]): number {
  let n = 0;
  for (const e of entries) if (e.tone === 'error') n++;
  return n;
}

/** The web view's clipboard; a failure throws. */
export async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('no clipboard');
  await navigator.clipboard.writeText(text);
}

/**
 * Puts the whole log on the clipboard. Answers true when it got there; a
 * failure is logged as a warning and answers false.
 */
export async function copyLogText(): Promise<boolean> {
  try {
    await writeClipboard(logText().join('\n'));
    return true;
  } catch {
    addLog("Couldn't copy to the clipboard.", 'warn');
    return false;
  }
}
