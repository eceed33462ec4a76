// A file's camera time as seconds, and the UTC and GPS times the clock
// offsets give it.

import type { CameraGroup, JobFile } from '../core/job';

/**
 * The camera time "YYYY:MM:DD HH:MM:SS" (dashes in the date and "T" before the
 * time are taken too) as seconds since 1970 read as UTC; null when unreadable.
 */
export function cameraSeconds(text: string): number | null {
  const m = /^(\d{4})[:-](\d\d)[:-](\d\d)[ T](\d\d):(\d\d):(\d\d)/.exec(text);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number) as [number, number, number, number, number, number];
  if (y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return null;
  return Date.UTC(y, mo - 1, d, h, mi, s) / 1000;
}

function offsetOf(f: JobFile, cameras: readonly CameraGroup[]): number | null {
  return cameras.find((c) => c.id === f.camera)?.clockOffsetSeconds ?? null;
}

/** UTC seconds of a file: its own zone when it names one, else its camera's offset; null when neither is known. */
export function utcSeconds(f: JobFile, cameras: readonly CameraGroup[]): number | null {
  const t = cameraSeconds(f.captured);
  if (t === null) return null;
  if (f.tzOffsetMinutes !== null) return t - f.tzOffsetMinutes * 60;
  const off = offsetOf(f, cameras);
  return off === null ? null : t + off;
}

/** GPS time of a file: its camera time plus its camera's offset; null without either. */
export function gpsSeconds(f: JobFile, cameras: readonly CameraGroup[], durationSec = 0): number | null {
  const t = cameraSeconds(f.captured);
  const off = offsetOf(f, cameras);
  if (t === null || off === null) return null;
  return t + off + (f.kind === 'clip' ? durationSec / 2 : 0);
}

/** A duration as "−3h 02m 00s" (the minus sign, or "+"). */
export function formatOffset(seconds: number): string {
  const sign = seconds < 0 ? '\u2212' : '+';
  const s = Math.round(Math.abs(seconds));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${sign}${Math.floor(s / 3600)}h ${two(Math.floor((s % 3600) / 60))}m ${two(s % 60)}s`;
}
