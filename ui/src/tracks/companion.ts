// What a Quenwick Field day track brings into the job besides its points:
// releases and takes merged by id, kit notes per track, shot-log entries and
// named places, each with the activity line that tells the user. Pure: the
// job's lists in, the new lists and the line out.

import type { CardCustody, FieldLog, FieldRelease, FieldTake, PlaceWaypoint, ReferencePhoto } from './gpx';

const s = (n: number) => (n === 1 ? '' : 's');

export interface KitNote {
  /** Seconds since 1970 UTC. */
  t: number;
  kind: 'handover' | 'with';
  kit?: string;
  to?: string;
  who?: string;
}

/** Handovers and "I'm with…" notes from the shot log and the cards put in a camera, sorted by time. */
export function kitNotesOf(logs: readonly FieldLog[], custody: readonly CardCustody[]): KitNote[] {
  const out: KitNote[] = [];
  for (const l of logs) {
    const text = l.text.trim();
    const h = /^handover:\s*(.+?)\s+to\s+(.+)$/i.exec(text);
    if (h && h[1]!.trim() && h[2]!.trim()) {
      out.push({ t: l.t / 1000, kind: 'handover', kit: h[1]!.trim(), to: h[2]!.trim() });
      continue;
    }
    const w = /^with:\s*(.+)$/i.exec(text);
    if (w && w[1]!.trim()) out.push({ t: l.t / 1000, kind: 'with', who: w[1]!.trim() });
  }
  for (const c of custody) {
    if (c.state === 'inCamera' && c.camera) out.push({ t: c.t / 1000, kind: 'handover', kit: c.camera, to: c.who ?? '' });
  }
  return out.sort((a, b) => a.t - b.t);
}

type Json = unknown;
const idOf = (e: Json) => (e !== null && typeof e === 'object' && 'id' in e ? String((e as { id: unknown }).id) : JSON.stringify(e));
const tOf = (e: Json) => (e !== null && typeof e === 'object' && typeof (e as { t?: unknown }).t === 'number' ? (e as { t: number }).t : 0);

/** By id: new ones added, changed ones replaced; sorted by `t`. */
export function mergeById<T extends { id: string }>(current: readonly Json[], incoming: readonly T[]): { list: Json[]; added: number; updated: number } {
  const byId = new Map<string, Json>(current.map((e) => [idOf(e), e]));
  let added = 0;
  let updated = 0;
  for (const e of incoming) {
    const old = byId.get(e.id);
    if (old === undefined) added++;
    else if (JSON.stringify(old) !== JSON.stringify(e)) updated++;
    else continue;
    byId.set(e.id, e);
  }
  return { list: [...byId.values()].sort((a, b) => tOf(a) - tOf(b)), added, updated };
}

export function releasesLine(file: string, added: number, updated: number): string | null {
  if (added === 0 && updated === 0) return null;
  const parts = [added > 0 ? `${added} release${s(added)} from Quenwick Field` : '', updated > 0 ? `${updated} updated` : ''].filter(Boolean);
  return `${file}: ${parts.join(', ')}. See Releases in Credits & places.`;
}

export function takesLine(file: string, n: number): string | null {
  return n > 0 ? `${file}: ${n} camera and sound take${s(n)} from Quenwick Field; scene, take, circled and notes go onto the clips they name.` : null;
}

export function kitNotesLine(file: string, notes: readonly KitNote[]): string | null {
  const h = notes.filter((n) => n.kind === 'handover').length;
  const w = notes.length - h;
  if (notes.length === 0) return null;
  const parts = [h > 0 ? `${h} camera handover${s(h)}` : '', w > 0 ? `${w} "I'm with…" note${s(w)}` : ''].filter(Boolean);
  return `${file}: ${parts.join(' and ')} from Quenwick Field. See Who shot what, and Fill from… under the tracks.`;
}

/** The shot log with the new entries appended (none twice: same time, kind and text), sorted by time. */
export function mergeLogs(current: readonly Json[], incoming: readonly FieldLog[]): { list: Json[]; added: number } {
  const key = (e: Json) => {
    const o = (e ?? {}) as Partial<FieldLog>;
    return JSON.stringify([o.t, o.kind, o.text]);
  };
  const seen = new Set(current.map(key));
  const list = [...current];
  let added = 0;
  for (const e of incoming) {
    if (seen.has(key(e))) continue;
    seen.add(key(e));
    list.push(e);
    added++;
  }
  return { list: list.sort((a, b) => tOf(a) - tOf(b)), added };
}

export function logsLine(file: string, n: number): string | null {
  return n > 0 ? `${file}: ${n} shot log ${n === 1 ? 'entry' : 'entries'} from Quenwick Field (good takes, notes, card changes).` : null;
}

/** A named place of the job, as the job file holds it. */
export interface NamedPlace {
  id: string;
  name: string;
  lat?: number;
  lon?: number;
  radiusM?: number;
  polygon?: [number, number][];
  aliases?: string[];
  sensitive?: boolean;
  externalId?: string;
}

const EARTH_M = 6_371_000;

/** Great-circle distance in metres. */
export function distanceM(a: { lat: number; lon: number }, b: { lat: number; lon: number }): number {
  const rad = Math.PI / 180;
  const dLat = (b.lat - a.lat) * rad;
  const dLon = (b.lon - a.lon) * rad;
  const h = Math.sin(dLat / 2) ** 2 + Math.cos(a.lat * rad) * Math.cos(b.lat * rad) * Math.sin(dLon / 2) ** 2;
  return 2 * EARTH_M * Math.asin(Math.min(1, Math.sqrt(h)));
}

const hasPolygon = (p: NamedPlace) => Array.isArray(p.polygon) && p.polygon.length >= 3;

/**
 * The job's named places with a track's waypoints merged in: waypoints of one
 * name (any case) become one place around their mean, wide enough to hold
 * each with its radius; a place of that name (or alias) is widened instead,
 * unless it has a boundary, which stays as it is.
 */
export function mergePlaces(
  current: readonly NamedPlace[],
  waypoints: readonly PlaceWaypoint[],
  newId: () => string,
): { places: NamedPlace[]; added: string[]; widened: string[] } {
  const groups = new Map<string, PlaceWaypoint[]>();
  for (const w of waypoints) {
    const k = w.name.toLowerCase();
    groups.set(k, [...(groups.get(k) ?? []), w]);
  }
  const places = current.map((p) => ({ ...p }));
  const added: string[] = [];
  const widened: string[] = [];
  for (const [key, group] of groups) {
    const match = places.find((p) => p.name.toLowerCase() === key || (p.aliases ?? []).some((a) => a.toLowerCase() === key));
    if (match && hasPolygon(match)) continue;
    const points = group.map((w) => ({ lat: w.lat, lon: w.lon, r: w.radiusM ?? 300 }));
    if (match && typeof match.lat === 'number' && typeof match.lon === 'number') points.push({ lat: match.lat, lon: match.lon, r: match.radiusM ?? 0 });
    const centre = { lat: points.reduce((a, p) => a + p.lat, 0) / points.length, lon: points.reduce((a, p) => a + p.lon, 0) / points.length };
    const radius = Math.max(...points.map((p) => distanceM(centre, p) + p.r));
    const sensitive = group.some((w) => w.sensitive);
    if (match) {
      if (sensitive) match.sensitive = true;
      const old = match.radiusM ?? 0;
      const moved = typeof match.lat !== 'number' || typeof match.lon !== 'number' || Math.abs(match.lat - centre.lat) > 1e-7 || Math.abs(match.lon - centre.lon) > 1e-7;
      if (moved || Math.round(radius) > old) {
        match.lat = centre.lat;
        match.lon = centre.lon;
        match.radiusM = Math.max(old, Math.round(radius));
        widened.push(match.name);
      }
      continue;
    }
    const place: NamedPlace = { id: newId(), name: group[0]!.name, lat: centre.lat, lon: centre.lon, radiusM: Math.max(50, Math.round(radius)) };
    if (sensitive) place.sensitive = true;
    places.push(place);
    added.push(place.name);
  }
  return { places, added, widened };
}

const names = (list: readonly string[]) => (list.length > 8 ? `${list.slice(0, 8).join(', ')}, …` : list.join(', '));

export function placesLine(file: string, added: readonly string[], widened: readonly string[]): string | null {
  const parts: string[] = [];
  if (added.length > 0) parts.push(`added ${added.length} named place${s(added.length)} from its waypoints (${names(added)})`);
  if (widened.length > 0) parts.push(`widened ${names(widened)}`);
  return parts.length > 0 ? `${file}: ${parts.join('; ')}. See Name the places in Credits & places.` : null;
}

/** Reference photos with the new ones in; a new one replaces an earlier one of the same position and name. */
export function mergePhotos(current: readonly ReferencePhoto[], incoming: readonly ReferencePhoto[]): ReferencePhoto[] {
  const key = (p: ReferencePhoto) => JSON.stringify([p.lat, p.lon, p.name]);
  const fresh = new Set(incoming.map(key));
  return [...current.filter((p) => !fresh.has(key(p))), ...incoming];
}

export type { FieldRelease, FieldTake };
