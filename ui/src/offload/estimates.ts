// Offload time estimates and the size, duration and clock texts of the Offload screen.
// Plain functions of their inputs. An estimate is never made up: any missing speed figure
// makes it none, and a total with any part unknown is none.

import type { CopyProgress } from '../bridge/offload';

/** One progress sample: the page clock in milliseconds and the work done then. */
export interface Sample {
  t: number;
  work: number;
}

/** A destination's measured speeds in MB/s, when known. */
export interface DriveSpeeds {
  writeMbS?: number;
  readBackMbS?: number;
}

const MB = 1_000_000;
export const SAMPLE_KEEP_MS = 90_000;

/** Adds a sample and drops those older than 90 seconds. */
export function addSample(samples: readonly Sample[], sample: Sample): Sample[] {
  return [...samples.filter((s) => sample.t - s.t <= SAMPLE_KEEP_MS), sample];
}

export function fractionDone(p: CopyProgress): number {
  const f = p.workTotal && p.workTotal > 0 ? (p.workDone ?? 0) / p.workTotal : p.totalBytes > 0 ? p.doneBytes / p.totalBytes : 0;
  return Math.min(1, Math.max(0, f));
}

/** Card bytes per second over the last minute, or undefined without enough samples. */
export function recentRate(samples: readonly Sample[], now: number): number | undefined {
  const recent = samples.filter((s) => now - s.t <= 60_000);
  if (recent.length < 2) return undefined;
  const first = recent[0]!;
  const last = recent[recent.length - 1]!;
  const span = (last.t - first.t) / 1000;
  if (span < 10) return undefined;
  // Every card byte is worked twice: once copied, once read back.
  return Math.max(0, (last.work - first.work) / 2 / span);
}

/** The running entry's speed, "" when there is none yet. */
export function speedText(p: CopyProgress, startedMs: number, now: number, samples: readonly Sample[]): string {
  let rate = recentRate(samples, now);
  if (rate === undefined) {
    const seconds = (now - startedMs) / 1000;
    if (seconds < 1) return '';
    rate = p.workTotal !== undefined ? ((p.workDone ?? 0) - (p.workBase ?? 0)) / 2 / seconds : p.doneBytes / seconds;
  }
  return rate > 0 ? `${sizeText(rate)}/s` : '';
}

/** Seconds to copy and verify `bytes`, or undefined when a destination's speed is unknown. */
export function cardEstimate(bytes: number, dests: readonly DriveSpeeds[], cardReadMbS: number | undefined, fullVerify: boolean): number | undefined {
  if (dests.length === 0 || bytes <= 0) return undefined;
  if (dests.some((d) => !d.writeMbS || d.writeMbS <= 0)) return undefined;
  const slowestWrite = Math.min(...dests.map((d) => d.writeMbS!));
  const card = cardReadMbS && cardReadMbS > 0 ? cardReadMbS : undefined;
  const copy = card === undefined ? slowestWrite : Math.min(slowestWrite, card);
  const readBacks = dests.map((d) => d.readBackMbS).filter((s): s is number => s !== undefined && s > 0);
  let verify = readBacks.length > 0 ? Math.min(...readBacks) : slowestWrite;
  if (fullVerify && card !== undefined) verify = Math.min(verify, card);
  return bytes / (copy * MB) + bytes / (verify * MB) + 3;
}

/** The running entry's time left, or undefined. */
export function remainingTime(p: CopyProgress | undefined, samples: readonly Sample[], now: number, estimate: number | undefined): number | undefined {
  if (!p || !p.workTotal) return estimate;
  const rate = recentRate(samples, now);
  if (rate !== undefined && rate > 0) return (p.workTotal - (p.workDone ?? 0)) / 2 / rate;
  return estimate === undefined ? undefined : estimate * (1 - fractionDone(p));
}

/** A waiting entry: its own estimate, else its bytes at the running entry's recent rate. */
export function waitingEstimate(bytes: number, estimate: number | undefined, runningRate: number | undefined): number | undefined {
  if (estimate !== undefined) return estimate;
  return runningRate !== undefined && runningRate > 0 ? bytes / runningRate : undefined;
}

/** The sum of the parts, none as soon as any part is none. */
export function totalTime(parts: readonly (number | undefined)[]): number | undefined {
  let total = 0;
  for (const p of parts) {
    if (p === undefined) return undefined;
    total += p;
  }
  return total;
}

const grouped = new Intl.NumberFormat('en-US', { maximumFractionDigits: 0 });

/** Sizes in decimal units: "999 bytes", "1.0 KB", "123 MB", "1,500 TB"; "?" when unknown. */
export function sizeText(bytes: number | undefined | null): string {
  if (bytes === undefined || bytes === null || !Number.isFinite(bytes)) return '?';
  if (bytes < 1000) return `${grouped.format(bytes)} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 1000 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return `${value >= 100 ? grouped.format(Math.round(value)) : value.toFixed(1)} ${units[unit]}`;
}

export function durationText(seconds: number | undefined | null): string {
  if (seconds === undefined || seconds === null || !Number.isFinite(seconds)) return '';
  if (seconds < 50) return 'under a minute';
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `about ${minutes} min`;
  return `about ${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}

/** The time of day in the user's locale. */
export function clockText(ms: number): string {
  return new Date(ms).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}
