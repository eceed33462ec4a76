// Camera clocks: each camera's clock record (a photo of a reference clock, or
// the zone the camera was set to), the offset it gives, the drift check, the
// times typed from a clock's screen and the companion app's clock QR code.

import { isObject } from '../settings/json';
import { cameraSeconds, formatOffset } from './clockTime';

export interface ClockPhoto {
  path: string;
  fileName: string;
  captured: string;
  kind?: string;
  /** The camera of a file chosen from outside the job, as its record gives it. */
  make?: string;
  model?: string;
  serial?: string;
}

export interface ClockRecord {
  mode: 'photo' | 'zone';
  clockPhoto: ClockPhoto | null;
  garminDate: string;
  garminTime: string;
  garminZone: string;
  cameraZone: string;
  clipSeconds: string;
}

export function defaultClock(): ClockRecord {
  return { mode: 'photo', clockPhoto: null, garminDate: '', garminTime: '', garminZone: '+03:00', cameraZone: '+03:00', clipSeconds: '0' };
}

/** A stored record with missing fields at their defaults. */
export function clockRecord(v: unknown): ClockRecord {
  const d = defaultClock();
  if (!isObject(v)) return d;
  const s = (x: unknown, dflt: string) => (typeof x === 'string' ? x : dflt);
  const p = isObject(v.clockPhoto) && typeof v.clockPhoto.path === 'string' ? (v.clockPhoto as Record<string, unknown>) : null;
  return {
    mode: v.mode === 'zone' ? 'zone' : 'photo',
    clockPhoto: p
      ? {
          path: p.path as string,
          fileName: s(p.fileName, ''),
          captured: s(p.captured, ''),
          ...(typeof p.kind === 'string' ? { kind: p.kind } : {}),
          ...Object.fromEntries((['make', 'model', 'serial'] as const).filter((k) => typeof p[k] === 'string').map((k) => [k, p[k]])),
        }
      : null,
    garminDate: s(v.garminDate, d.garminDate),
    garminTime: s(v.garminTime, d.garminTime),
    garminZone: s(v.garminZone, d.garminZone),
    cameraZone: s(v.cameraZone, d.cameraZone),
    clipSeconds: s(v.clipSeconds, d.clipSeconds),
  };
}

/** The camera key of a file: make and model, or "Unknown camera", then " #" and the serial. */
export function cameraKey(make: string, model: string, serial: string): string {
  const base = [make.trim(), model.trim()].filter(Boolean).join(' ').trim() || 'Unknown camera';
  return serial.trim() ? `${base} #${serial.trim()}` : base;
}

/** "+03:00", "-0530", "3": seconds east of UTC; null beyond 14 hours or 59 minutes. */
export function zoneSeconds(text: string): number | null {
  const m = /^([+-]?)(\d{1,2})(?::?(\d\d))?$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[2]);
  const min = m[3] ? Number(m[3]) : 0;
  if (h > 14 || min > 59) return null;
  return (m[1] === '-' ? -1 : 1) * (h * 3600 + min * 60);
}

/** A zone in seconds as "+HH:MM" (rounded to whole minutes). */
export function zoneText(seconds: number): string {
  const m = Math.round(seconds / 60);
  const a = Math.abs(m);
  return `${m < 0 ? '-' : '+'}${String(Math.floor(a / 60)).padStart(2, '0')}:${String(a % 60).padStart(2, '0')}`;
}

/** A time typed from a clock's screen ("2:05 pm", "14.32", "7:00:30") as HH:MM:SS; null when it can't be read. */
export function typedTime(text: string): string | null {
  const m = /^(\d{1,2})(?:[:.](\d\d))?(?:[:.](\d\d))?(?:\s*([ap])\.?\s*(?:m\.?)?)?$/i.exec(text.trim());
  if (!m) return null;
  let h = Number(m[1]);
  const mi = m[2] ? Number(m[2]) : 0;
  const s = m[3] ? Number(m[3]) : 0;
  if (mi > 59 || s > 59) return null;
  if (m[4]) {
    if (h < 1 || h > 12) return null;
    h = (h % 12) + (m[4].toLowerCase() === 'p' ? 12 : 0);
  } else if (h > 23) return null;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(h)}:${two(mi)}:${two(s)}`;
}

/** Seconds added to this camera's times to reach GPS time (UTC); null while an input is missing or unreadable. */
export function clockOffset(r: ClockRecord): number | null {
  if (r.mode === 'zone') {
    const z = zoneSeconds(r.cameraZone);
    return z === null ? null : -z;
  }
  if (!r.clockPhoto || !r.garminDate || !r.garminTime) return null;
  const time = typedTime(r.garminTime);
  const zone = zoneSeconds(r.garminZone);
  const ref = time === null ? null : cameraSeconds(`${r.garminDate.replaceAll('-', ':')} ${time}`);
  const cam = cameraSeconds(r.clockPhoto.captured);
  if (ref === null || zone === null || cam === null) return null;
  const clip = r.clockPhoto.kind === 'video' ? Number(r.clipSeconds) || 0 : 0;
  return Math.round(ref - zone - cam - clip);
}

/** The drift check of a photo-mode offset against the camera's zone: a warning above 30 minutes, else a note. */
export function driftNote(offset: number, zone: number): { warning: boolean; text: string } {
  const drift = -offset - zone;
  const nearest = Math.round((zone + drift) / 900) * 900;
  const bare = formatOffset(drift).slice(1);
  if (Math.abs(drift) > 30 * 60) {
    return {
      warning: true,
      text: `This camera's clock is ${bare} ${drift > 0 ? 'ahead of' : 'behind'} local time (UTC${zoneText(zone)}). That's more than a clock drifts, so the camera was probably set to UTC${zoneText(nearest)}, or the date, time or photo above is wrong. The offset still works if the details are right; check one or two files on the map.`,
    };
  }
  if (Math.abs(drift) < 1) return { warning: false, text: `Camera set to UTC${zoneText(zone)}, clock exactly right.` };
  return { warning: false, text: `Camera set to UTC${zoneText(zone)}, clock ${bare.replace(/^0h /, '')} ${drift > 0 ? 'fast' : 'slow'}.` };
}

/** The zone the camera's files carry when they all carry the same readable one, else null. */
export function filesZone(zones: readonly (string | null)[]): number | null {
  const set = new Set(zones.filter((z): z is string => !!z));
  if (set.size !== 1) return null;
  return zoneSeconds([...set][0]!);
}

export interface ClockReading {
  ms: number;
  zoneMinutes: number;
  date: string;
  time: string;
  zone: string;
}

/** The companion app's clock QR text "QZT1:{12–14 digits of ms}{±HH[:]MM}", read; null when it isn't one. */
export function clockQr(text: string): ClockReading | null {
  const m = /^QZT1:(\d{12,14})([+-])(\d\d):?(\d\d)$/.exec(text.trim());
  if (!m) return null;
  const h = Number(m[3]);
  const mi = Number(m[4]);
  if (mi > 59) return null;
  const zoneMinutes = (m[2] === '-' ? -1 : 1) * (h * 60 + mi);
  if (Math.abs(zoneMinutes) > 14 * 60) return null;
  const ms = Number(m[1]);
  const local = new Date(Math.round(ms / 1000) * 1000 + zoneMinutes * 60_000);
  const iso = local.toISOString();
  return { ms, zoneMinutes, date: iso.slice(0, 10), time: iso.slice(11, 19), zone: zoneText(zoneMinutes * 60) };
}
