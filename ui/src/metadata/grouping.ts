// The camera groups as the clocks step sees them: a body without a serial
// number joins the one body of the same make and model that has one, and a
// camera whose clock was changed during the shoot is split into parts by day.

import type { CameraGroup, Job } from '../core/job';
import { isObject } from '../settings/json';
import { cameraKey } from './clocks';

/** Make, model and serial of a group id made by the photo scan; null for other ids. */
export function idParts(id: string): [string, string, string] | null {
  try {
    const v: unknown = JSON.parse(id);
    if (Array.isArray(v) && v.length === 3 && v.every((x) => typeof x === 'string')) return v as [string, string, string];
  } catch {
    // Not one of the scan's ids.
  }
  return null;
}

/** The camera's label: the model after the make (unless the model names it), and the body's serial. */
export function cameraLabelOf(make: string, model: string, serial: string): string {
  const m = model.trim() || 'Unknown camera';
  const mk = make.trim();
  const first = mk.split(/\s+/)[0]?.toLowerCase() ?? '';
  const named = mk && !(first && m.toLowerCase().includes(first)) ? `${mk} ${m}` : m;
  return serial.trim() ? `${named} (body ${serial.trim()})` : named;
}

/** The whole camera's id of a group id ("{id} @{day}" is a part). */
export function baseId(id: string): string {
  const at = id.lastIndexOf(' @');
  return at < 0 ? id : id.slice(0, at);
}

/** The camera key of the whole camera a group id names (split parts ignored); an id the scan didn't make stands for itself. */
export function cameraKeyOf(id: string): string {
  const base = baseId(id);
  const p = idParts(base);
  return p ? cameraKey(...p) : base;
}

export function splitsOf(kept: Record<string, unknown>): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  if (!isObject(kept.cameraSplits)) return out;
  for (const [k, v] of Object.entries(kept.cameraSplits)) {
    if (Array.isArray(v)) out[k] = [...new Set(v.filter((d): d is string => typeof d === 'string'))].sort();
  }
  return out;
}

/** "YYYY-MM-DD" of a capture time, or "". */
export function dayOf(captured: string): string {
  const d = captured.slice(0, 10).replaceAll(':', '-');
  return /^\d{4}-\d\d-\d\d$/.test(d) ? d : '';
}

function shortDay(day: string): string {
  const [y, m, d] = day.split('-').map(Number) as [number, number, number];
  return new Date(y, m - 1, d).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

/** The job with its camera groups merged and split as above; the same job when nothing changes. */
export function regroup(j: Job): Job {
  const bases = new Map<string, CameraGroup>();
  for (const c of j.cameras) {
    const id = baseId(c.id);
    if (!bases.has(id)) bases.set(id, { ...c, id });
  }
  // A body without a serial joins the single same-model body with one.
  const target = new Map<string, string>();
  for (const id of bases.keys()) {
    const p = idParts(id);
    if (!p || p[2] !== '') continue;
    const withSerial = [...bases.keys()].filter((o) => {
      const q = idParts(o);
      return q && q[2] !== '' && q[0] === p[0] && q[1] === p[1];
    });
    if (withSerial.length === 1) target.set(id, withSerial[0]!);
  }
  const splits = splitsOf(j.kept);
  const keyOf = (id: string) => {
    const p = idParts(id);
    return p ? cameraKey(...p) : id;
  };
  const files = j.files.map((f) => {
    const whole = target.get(baseId(f.camera)) ?? baseId(f.camera);
    const days = splits[keyOf(whole)] ?? [];
    const day = dayOf(f.captured);
    const part = day ? [...days].reverse().find((d) => d <= day) : undefined;
    const camera = part ? `${whole} @${part}` : whole;
    return camera === f.camera ? f : { ...f, camera };
  });
  const used = new Set(files.map((f) => f.camera));
  const cameras: CameraGroup[] = [];
  const seen = new Set<string>();
  for (const id of bases.keys()) {
    if (target.has(id)) continue;
    const p = idParts(id);
    const base = bases.get(id)!;
    const label = p ? cameraLabelOf(...p) : base.label.replace(/, (before|from) .*$/, '');
    const days = splits[keyOf(id)] ?? [];
    const parts = [{ id, label: days.length > 0 ? `${label}, before ${shortDay(days[0]!)}` : label }, ...days.map((d) => ({ id: `${id} @${d}`, label: `${label}, from ${shortDay(d)}` }))];
    for (const part of parts) {
      // Empty parts go; a camera that isn't split stays as the job has it.
      if (seen.has(part.id) || (!used.has(part.id) && (part.id !== id || days.length > 0))) continue;
      seen.add(part.id);
      const old = j.cameras.find((c) => c.id === part.id);
      cameras.push({ id: part.id, label: part.label, serial: base.serial, clockOffsetSeconds: old?.clockOffsetSeconds ?? null, clockMode: old?.clockMode ?? null });
    }
  }
  const sameFiles = files.every((f, i) => f === j.files[i]);
  const sameCameras = cameras.length === j.cameras.length && cameras.every((c, i) => JSON.stringify(c) === JSON.stringify(j.cameras[i]));
  if (sameFiles && sameCameras) return j;
  return { ...j, files: sameFiles ? j.files : files, cameras: sameCameras ? j.cameras : cameras };
}
