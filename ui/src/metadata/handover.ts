// Who had a camera body when a still was taken, from the kit hand-over notes
// of the field logs: the last hand-over of that body in the 48 hours before
// the still's GPS time.

import type { Job, JobFile } from '../core/job';
import { isObject } from '../settings/json';
import { gpsSeconds } from './clockTime';
import { groupKey } from './clockStore';
import { baseId } from './grouping';

export interface HandOver {
  t: number;
  kit: string;
  to: string;
}

/** The hand-over notes of every track, by time. */
export function handOvers(kept: Record<string, unknown>): HandOver[] {
  const out: HandOver[] = [];
  if (!isObject(kept.kitNotes)) return out;
  for (const list of Object.values(kept.kitNotes)) {
    if (!Array.isArray(list)) continue;
    for (const n of list.filter(isObject)) {
      if (n.kind !== 'handover' || typeof n.t !== 'number' || typeof n.kit !== 'string' || typeof n.to !== 'string') continue;
      out.push({ t: n.t, kit: n.kit, to: n.to });
    }
  }
  return out.sort((a, b) => a.t - b.t);
}

/** A kit name as the companion app's camera names are compared: upper-case letters and digits only. */
const kitName = (s: string) => s.toUpperCase().replace(/[^A-Z0-9]/g, '');

/** Whether the noted kit is this camera: by the user's kit aliases, else by its name in the camera's label. */
export function kitIsCamera(kit: string, cameraKey: string, cameraLabel: string, aliases: Record<string, unknown>): boolean {
  const k = kitName(kit);
  if (!k) return false;
  const alias = aliases[k];
  if (typeof alias === 'string') return alias === cameraKey;
  return kitName(cameraLabel).includes(k);
}

const WINDOW_S = 48 * 3600;

/** The person the still's camera was last handed to, no more than 48 hours before its GPS time; "" when none. */
export function handOverPerson(f: JobFile, j: Job, notes: readonly HandOver[] = handOvers(j.kept)): string {
  if (notes.length === 0) return '';
  const t = gpsSeconds(f, j.cameras);
  if (t === null) return '';
  const cam = j.cameras.find((c) => c.id === f.camera);
  const whole = baseId(f.camera);
  const key = groupKey({ id: whole, label: cam?.label ?? '' });
  const label = (cam?.label ?? '').replace(/, (before|from) .*$/, '');
  const aliases = isObject(j.kept.kitAlias) ? j.kept.kitAlias : {};
  let who = '';
  for (const n of notes) {
    if (n.t > t) break;
    if (t - n.t <= WINDOW_S && kitIsCamera(n.kit, key, label, aliases)) who = n.to.trim();
  }
  return who;
}
