// What the queue list says about each entry: phase and state texts, the verdict of a finished
// card with its reasons, the details of its outcome and the grouping of its warnings. Plain
// functions of the program's records, so every text is what the records say.

import type { CopyProgress, Finished, HistoryRow, Outcome, QueueEntry } from '../bridge/offload';

const PHASES: Record<string, [string, string]> = {
  copying: ['Copying and checking each copy', 'Copying and checking each copy'],
  verifying: ['Reading the copies back from the drives (and the card again)', 'Reading the copies back from the drives (and the folder again)'],
  'checking the card': ['Listing the card again to check nothing on it changed', 'Listing the folder again to check nothing in it changed'],
  'writing records': ['Writing the ASC MHL records and the report', 'Writing the ASC MHL records and the report'],
  'no drive': ['No drive can take this card: nothing is being copied', 'No drive can take this folder: nothing is being copied'],
  stopping: ['Stopping…', 'Stopping…'],
  done: ['Finished', 'Finished'],
};

export function phaseText(phase: string | undefined, wholeVolume: boolean): string {
  if (!phase) return 'Starting';
  const known = PHASES[phase];
  if (known) return known[wholeVolume ? 0 : 1];
  return phase.charAt(0).toUpperCase() + phase.slice(1);
}

const plural = (n: number, word: string) => `${n.toLocaleString('en-US')} ${word}${n === 1 ? '' : 's'}`;

/** Why a finished entry isn't safe to format, in order; empty when it is. */
export function verdictReasons(row: HistoryRow | undefined, outcome: Outcome | null | undefined, ackedHere: boolean | undefined, wholeVolume: boolean): string[] {
  const reasons = [...(row?.notSafeBecause ?? [])];
  if (row?.status === 'failed') reasons.push(row.error || 'The offload failed.');
  if (!outcome) reasons.push("There's no record of the result.");
  else if (outcome.warnings.length > 0 && !(ackedHere ?? row?.acknowledged)) {
    reasons.push(`${plural(outcome.warnings.length, 'warning')} not yet read and acknowledged.`);
  }
  if (!wholeVolume) reasons.push('Only a folder inside the card was copied.');
  return reasons;
}

export function isSafe(row: HistoryRow | undefined, reasons: string[]): boolean {
  return row?.safe === true && reasons.length === 0;
}

/** Files verified on every destination. */
export function verifiedEverywhere(outcome: Outcome): number {
  return outcome.files.filter((f) => f.dests.length > 0 && f.dests.every((d) => d.state === 'verified')).length;
}

export interface EntryView {
  stateText: string;
  light: 'running' | 'off' | 'ok' | 'warn';
  safe: boolean;
  reasons: string[];
}

/** The state text and light of an entry, the first text that applies. */
export function entryView(
  entry: QueueEntry,
  row: HistoryRow | undefined,
  outcome: Outcome | null | undefined,
  ackedHere: boolean | undefined,
  opts: { stopping: boolean; phase?: string; estimate?: string },
): EntryView {
  const whole = entry.item.wholeVolume === true;
  const reasons = entry.state === 'running' || entry.state === 'waiting' ? [] : verdictReasons(row, outcome, ackedHere, whole);
  const safe = entry.state === 'done' && isSafe(row, reasons);
  const folderDone = !whole && !!row && row.files > 0 && row.verifiedEverywhere === row.files;
  let stateText: string;
  if (entry.state === 'waiting') stateText = opts.estimate ? `Waiting · ${opts.estimate}` : 'Waiting';
  else if (entry.state === 'running') stateText = opts.stopping ? 'Stopping…' : phaseText(opts.phase, whole);
  else if (entry.state === 'failed') stateText = 'Failed';
  else if (entry.state === 'stopped') stateText = 'Not finished';
  else if (safe) stateText = 'Safe to format';
  else if (folderDone) stateText = 'Verified on every drive';
  else if (row?.safe && outcome && outcome.warnings.length > 0 && !(ackedHere ?? row.acknowledged)) stateText = 'Verified: read the warnings to mark it Safe';
  else stateText = 'Not safe to format yet';
  const light = entry.state === 'running' ? 'running' : entry.state === 'waiting' ? 'off' : entry.state === 'done' && (safe || folderDone) ? 'ok' : 'warn';
  return { stateText, light, safe, reasons };
}

/**
 * "{} of {} files · {}%" for a running entry, "Starting…" before its first progress; while files
 * are copied ahead of their verification, "{} of {} files copied, {} verified · {}%".
 */
export function progressLine(p: CopyProgress | undefined, fraction: number): string {
  if (!p) return 'Starting…';
  const n = (v: number | undefined) => (v ?? 0).toLocaleString('en-US');
  const share = `${Math.round(fraction * 100)}%`;
  if (p.copiedFiles !== undefined && p.copiedFiles > (p.doneFiles ?? 0)) {
    return `${n(p.copiedFiles)} of ${n(p.totalFiles)} files copied, ${n(p.doneFiles)} verified · ${share}`;
  }
  return `${n(p.doneFiles)} of ${n(p.totalFiles)} files · ${share}`;
}

/** The one line of a speed summary shown on the entry. */
export function summaryLine(lines: readonly string[]): string | undefined {
  return lines.find((l) => l.startsWith('The slowest link')) ?? lines[lines.length - 1];
}

const AGAIN = /^(.*) was verified on (.*) before but isn't there now; copying again\.$/;

/** The warnings as shown: the others first, then one line per drive for the files copied again. */
export function groupWarnings(warnings: readonly string[]): string[] {
  const others: string[] = [];
  const byDrive = new Map<string, string[]>();
  for (const w of warnings) {
    const m = AGAIN.exec(w);
    if (!m) {
      others.push(w);
      continue;
    }
    const list = byDrive.get(m[2]!) ?? [];
    list.push(m[1]!);
    byDrive.set(m[2]!, list);
  }
  const lines = [...others];
  for (const [drive, names] of byDrive) {
    if (names.length === 1) lines.push(`${names[0]} was verified on ${drive} before but isn't there now; it was copied again.`);
    else
      lines.push(
        `${names.length} files were verified on ${drive} before but weren't there any more, so they were copied again (${names.slice(0, 3).join(', ')}${names.length > 3 ? ', …' : ''}). If you didn't delete them, check that drive.`,
      );
  }
  return lines;
}

/** "{} of {} files" verified on every drive, with the files re-read from the card. */
export function verifiedLine(outcome: Outcome, wholeVolume: boolean): string {
  const n = verifiedEverywhere(outcome);
  let text = `${n.toLocaleString('en-US')} of ${outcome.files.length.toLocaleString('en-US')} files verified on every drive`;
  if (outcome.fullVerify) text += `, ${outcome.files.filter((f) => f.sourceVerified).length.toLocaleString('en-US')} re-read from the ${wholeVolume ? 'card' : 'folder'}`;
  return `${text}.`;
}

export function destLine(d: Outcome['dests'][number]): string {
  return `${d.path}: ${d.verifiedFiles.toLocaleString('en-US')} verified${d.mhl ? ', ASC MHL written' : ', no MHL'}${d.stopped ? ` · stopped: ${d.stopped}` : ''}`;
}

/** The files not verified somewhere: "{} (copy {}): {}", at most 200. */
export function failedFiles(outcome: Outcome): string[] {
  const out: string[] = [];
  for (const f of outcome.files) {
    f.dests.forEach((d, i) => {
      if (d.state === 'failed' && out.length < 200) out.push(`${f.rel} (copy ${i + 1}): ${d.reason}`);
    });
  }
  return out;
}

/** A queue item's label: a folder that isn't a clone is named with the folder that holds it. */
export function itemLabel(label: string, path: string, folder: boolean, clone: boolean): string {
  if (!folder || clone || label.includes('›')) return label;
  const parts = path.replace(/[/\\]+$/, '').split(/[/\\]/);
  const parent = parts[parts.length - 2];
  return parent ? `${parent} › ${label}` : label;
}

/**
 * The log line when an offload ends. "Verified" and "Safe to format" are told apart: a card that
 * ended verified but short of safe says why, so the top of the screen never reads alike for both.
 */
export function doneLogLine(f: Finished, wholeVolume: boolean): { text: string; warn: boolean } {
  const r = f.row;
  if (r.status === 'done') {
    const head = `Offloaded ${r.volumeName} as ${r.rollPath ?? ''}: ${r.verifiedEverywhere.toLocaleString('en-US')} of ${r.files.toLocaleString('en-US')} files verified on every drive`;
    const reasons = verdictReasons(r, f.outcome, undefined, wholeVolume).filter((x) => !x.startsWith('Only a folder'));
    if (!wholeVolume) return { text: `${head}. A folder, not a card: verified copies only.`, warn: reasons.length > 0 };
    if (isSafe(r, reasons)) return { text: `${head}. Safe to format.`, warn: false };
    return { text: `${head}, but not Safe to format yet: ${reasons[0] ?? 'see its details.'}`, warn: true };
  }
  if (r.status === 'failed') return { text: `Offload of ${r.volumeName} failed: ${r.error ?? ''}`, warn: true };
  return { text: `Offload of ${r.volumeName} stopped; it can be resumed.`, warn: true };
}

/** The first destination of the outcome that holds every file verified, for "Add to the job". */
export function completeDest(outcome: Outcome | undefined): string | undefined {
  if (!outcome || outcome.files.length === 0) return undefined;
  const i = outcome.dests.findIndex((_, d) => outcome.files.every((f) => f.dests[d]?.state === 'verified'));
  return i < 0 ? undefined : outcome.dests[i]!.path;
}

/** The verdict of a safe card: how many separate drives hold it, in words that agree. */
export function safeVerdict(copies: number): string {
  return `Every file is verified on ${copies.toLocaleString('en-US')} separate drive${copies === 1 ? '' : 's'}, with an ASC MHL record on each. Format it in the camera, not on this computer.`;
}

/** The rules a card is copied with, as the queue item carries them. */
export interface CopyRulesView {
  algorithm: string;
  fullVerify: boolean;
  copies: number;
}

const ALGORITHM_WORDS: Record<string, string> = { xxh64: 'xxHash64', xxh128: 'xxHash128', md5: 'MD5', sha1: 'SHA-1' };

function rulesText(r: CopyRulesView): string {
  const copies = `${r.copies} cop${r.copies === 1 ? 'y' : 'ies'}`;
  return [ALGORITHM_WORDS[r.algorithm] ?? r.algorithm, r.fullVerify ? 'the card read again' : 'drives only', copies].join(', ');
}

/**
 * What a waiting card goes with when the drives or rules on screen changed after it was queued:
 * it keeps what it was queued with, and this says so. Nothing when both still agree.
 */
export function queuedDifferences(
  queued: { dests: readonly string[]; rules: CopyRulesView },
  now: { dests: readonly string[]; rules: CopyRulesView },
  sameDests: (a: readonly string[], b: readonly string[]) => boolean,
  driveNames: (folders: readonly string[]) => string,
): string[] {
  const out: string[] = [];
  if (!sameDests(queued.dests, now.dests))
    out.push(`Queued for ${driveNames(queued.dests)}, and it goes there, not to the drives under Destinations now. To copy it to those, remove it and add the card again.`);
  const a = rulesText(queued.rules);
  const b = rulesText(now.rules);
  if (a !== b) out.push(`Queued with ${a}, and copied that way; the settings now say ${b}. To use them, remove it and add the card again.`);
  return out;
}
