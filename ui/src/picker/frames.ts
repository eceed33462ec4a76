// The picker's frames as the screen shows them: which frames a filter leaves, the bar's counts,
// the camera line and the burst label. Pure functions over the frames' marks and facts.

import type { PickFacts } from '../bridge/commands';
import type { PickMark } from '../core/picks';

export type Filter = 'all' | 'unrated' | 'starred' | 'rejected' | 'sharpest';

export const FILTERS: readonly [Filter, string][] = [
  ['all', 'All frames'],
  ['unrated', 'Unrated only'],
  ['starred', 'Starred only'],
  ['rejected', 'Rejected only'],
  ['sharpest', 'Sharpest of each burst'],
];

const unrated = (m: PickMark) => !m.rejected && m.stars === 0;

/**
 * The indexes a filter shows. Under "Sharpest of each burst" a burst shows only its member with
 * the highest measured sharpness (its first member when none is measured) and every other frame
 * shows unless rejected.
 */
export function shownIndexes(
  marks: readonly PickMark[],
  filter: Filter,
  bursts: readonly [number, number][],
  sharpness: ReadonlyMap<string, number>,
): number[] {
  const out: number[] = [];
  if (filter === 'sharpest') {
    const inBurst = new Map<number, [number, number]>();
    for (const b of bursts) for (let i = b[0]; i <= b[1]; i++) inBurst.set(i, b);
    for (let i = 0; i < marks.length; i++) {
      const b = inBurst.get(i);
      if (!b) {
        if (!marks[i]!.rejected) out.push(i);
        continue;
      }
      if (i !== b[0]) continue;
      let best = b[0];
      let bestValue = -Infinity;
      for (let k = b[0]; k <= b[1]; k++) {
        const v = sharpness.get(marks[k]!.path);
        if (v !== undefined && v > bestValue) {
          bestValue = v;
          best = k;
        }
      }
      out.push(best);
    }
    return out;
  }
  for (let i = 0; i < marks.length; i++) {
    const m = marks[i]!;
    if (filter === 'all' || (filter === 'unrated' && unrated(m)) || (filter === 'starred' && !m.rejected && m.stars > 0) || (filter === 'rejected' && m.rejected)) out.push(i);
  }
  return out;
}

/** The bar: "<i> of <n> · <s> starred · <r> rejected · <u> unrated", or "Nothing here". */
export function barText(position: number, shown: number, marks: readonly PickMark[]): string {
  if (shown === 0) return 'Nothing here';
  const starred = marks.filter((m) => !m.rejected && m.stars > 0).length;
  const rejected = marks.filter((m) => m.rejected).length;
  return `${position + 1} of ${shown} · ${starred} starred · ${rejected} rejected · ${marks.filter(unrated).length} unrated`;
}

/** "1/250 s", "0.5 s" (from 0.3 s up). */
export function shutterText(t: number): string {
  return t >= 0.3 ? `${t.toFixed(1)} s` : `1/${Math.round(1 / t)} s`;
}

/** "HH:MM:SS.mmm" of a capture time in seconds (the camera's wall clock, kept as UTC). */
export function clockText(seconds: number): string {
  const d = new Date(Math.round(seconds * 1000));
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(d.getUTCHours())}:${two(d.getUTCMinutes())}:${two(d.getUTCSeconds())}.${String(d.getUTCMilliseconds()).padStart(3, '0')}`;
}

/** The camera line: shutter, aperture, ISO, focal length, compensation, lens, autofocus and time, joined with " · ". */
export function cameraLine(f: PickFacts): string {
  const parts: string[] = [];
  if (f.shutter !== null && f.shutter > 0) parts.push(shutterText(f.shutter));
  if (f.aperture !== null) parts.push(`f/${f.aperture.toFixed(1)}`);
  if (f.iso !== null) parts.push(`ISO ${Math.round(f.iso)}`);
  if (f.focal !== null) parts.push(`${Math.round(f.focal)} mm`);
  if (f.ev !== null) parts.push(`${f.ev >= 0 ? '+' : '−'}${Math.abs(f.ev).toFixed(1)} EV`);
  if (f.lens) parts.push(f.lens);
  if (f.af) parts.push(f.af);
  if (f.time !== null) parts.push(clockText(f.time));
  return parts.join(' · ');
}

/**
 * "burst <i> of <n>", then " · sharpest in burst" (every member measured), " · sharpest so far",
 * or " · detail at focus <p>% of the sharpest".
 */
export function burstLabel(burst: [number, number], i: number, paths: readonly string[], sharpness: ReadonlyMap<string, number>): string {
  const n = burst[1] - burst[0] + 1;
  let text = `burst ${i - burst[0] + 1} of ${n}`;
  const mine = sharpness.get(paths[i]!);
  if (mine === undefined) return text;
  let best = 0;
  let measured = 0;
  for (let k = burst[0]; k <= burst[1]; k++) {
    const v = sharpness.get(paths[k]!);
    if (v === undefined) continue;
    measured++;
    best = Math.max(best, v);
  }
  if (mine >= best) text += measured === n ? ' · sharpest in burst' : ' · sharpest so far';
  else text += ` · detail at focus ${Math.round((mine / best) * 100)}% of the sharpest`;
  return text;
}
