// The offload records as the program sends them: the queue, a finished offload with its
// history row and outcome, and a running offload's progress. The Offload screens read these
// shapes; the events that carry them are checked against them (see events.ts), so a screen
// never guesses at a payload.

import { isFields, isNumber, isTexts } from './check';

/** The parts of an offload's copy progress the estimates read (bytes, files and engine work; not the page's done-of-total `Progress`). */
export interface CopyProgress {
  doneBytes: number;
  totalBytes: number;
  doneFiles?: number;
  totalFiles?: number;
  /** Files copied so far, settled ones included; it moves while a batch is copied, before its files are verified. */
  copiedFiles?: number;
  workDone?: number;
  workTotal?: number;
  workBase?: number;
}

/** A running offload's progress: its copy progress, its phase and the alerts the engine raised. */
export type OffloadProgress = CopyProgress & { phase?: string; alerts?: string[] };

export interface HistoryRow {
  id: string;
  status: string;
  source: string;
  volumeName: string;
  fingerprint?: string;
  rollPath?: string | null;
  dests: string[];
  files: number;
  bytes: number;
  verifiedEverywhere: number;
  safe: boolean;
  acknowledged: boolean;
  notSafeBecause: string[];
  error?: string | null;
  reports: string[];
  speedSummary: string[];
}

export type DestState = { state: 'verified' } | { state: 'failed'; reason: string } | { state: 'pending' };

export interface Outcome {
  id: string;
  source: string;
  files: { rel: string; sourceVerified: boolean; dests: DestState[] }[];
  dests: { path: string; stopped?: string | null; mhl?: string | null; verifiedFiles: number }[];
  cardChanged: string[];
  warnings: string[];
  notes: string[];
  fullVerify: boolean;
}

export interface Finished {
  id: string;
  row: HistoryRow;
  outcome?: Outcome | null;
}

export interface QueueItem {
  key: string;
  label: string;
  bytes?: number;
  wholeVolume?: boolean;
  start?: { source: string; dests: string[]; rollPath: string; fingerprint: string } & Record<string, unknown>;
  resume?: string;
}

export type EntryState = 'waiting' | 'running' | 'done' | 'stopped' | 'failed';

export interface QueueEntry {
  item: QueueItem;
  state: EntryState;
  offloadId?: string | null;
  error?: string | null;
}

export interface QueueState {
  entries: QueueEntry[];
  running: boolean;
  pauseAfter: boolean;
}

export const EMPTY_QUEUE: QueueState = { entries: [], running: false, pauseAfter: false };

/** A queue state from an answer; anything malformed is the empty, idle queue. */
export function readQueue(v: unknown): QueueState {
  const q = v as Partial<QueueState> | null;
  if (!q || !Array.isArray(q.entries)) return EMPTY_QUEUE;
  return { entries: q.entries, running: q.running === true, pauseAfter: q.pauseAfter === true };
}

/** A history row with every field the screens read of the right kind, else undefined. */
export function readHistoryRow(v: unknown): HistoryRow | undefined {
  if (!isFields(v)) return undefined;
  const texts = ['id', 'status', 'source', 'volumeName'].every((k) => typeof v[k] === 'string');
  const counts = ['files', 'bytes', 'verifiedEverywhere'].every((k) => isNumber(v[k]));
  const flags = typeof v.safe === 'boolean' && typeof v.acknowledged === 'boolean';
  const lists = ['dests', 'notSafeBecause', 'reports', 'speedSummary'].every((k) => isTexts(v[k]));
  return texts && counts && flags && lists ? (v as unknown as HistoryRow) : undefined;
}

/** An outcome with its lists and flags of the right kind, else undefined. */
export function readOutcome(v: unknown): Outcome | undefined {
  if (!isFields(v) || typeof v.id !== 'string' || typeof v.source !== 'string' || typeof v.fullVerify !== 'boolean') return undefined;
  if (!Array.isArray(v.files) || !Array.isArray(v.dests) || !['cardChanged', 'warnings', 'notes'].every((k) => isTexts(v[k]))) return undefined;
  return v as unknown as Outcome;
}

/** A finished offload: its id, its row and its outcome (null when none was written); else undefined. */
export function readFinished(v: unknown): Finished | undefined {
  if (!isFields(v) || typeof v.id !== 'string') return undefined;
  const row = readHistoryRow(v.row);
  if (!row) return undefined;
  if (v.outcome === undefined || v.outcome === null) return { id: v.id, row, outcome: null };
  const outcome = readOutcome(v.outcome);
  return outcome ? { id: v.id, row, outcome } : undefined;
}

/** A running offload's progress with its byte counts, else undefined. */
export function readProgress(v: unknown): OffloadProgress | undefined {
  if (!isFields(v) || !isNumber(v.doneBytes) || !isNumber(v.totalBytes)) return undefined;
  return v as unknown as OffloadProgress;
}
