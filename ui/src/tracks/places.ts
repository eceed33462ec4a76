// The named place at a position: the smallest boundary holding it, else the
// nearest circle holding it, else "Near {name}" for the nearest place that
// isn't sensitive and whose edge lies within 500 m. Pure.

import { distanceM, type NamedPlace } from './companion';

const EARTH_M = 6_371_000;
export const NEAR_M = 500;

type LatLon = { lat: number; lon: number };

const polygonOf = (p: NamedPlace) => (Array.isArray(p.polygon) && p.polygon.length >= 3 ? p.polygon : null);

/** Ray casting on [lat, lon]. */
function inside(poly: readonly [number, number][], at: LatLon): boolean {
  let hit = false;
  for (let i = 0, j = poly.length - 1; i < poly.length; j = i++) {
    const [yi, xi] = poly[i]!;
    const [yj, xj] = poly[j]!;
    if (yi > at.lat !== yj > at.lat && at.lon < ((xj - xi) * (at.lat - yi)) / (yj - yi) + xi) hit = !hit;
  }
  return hit;
}

/** Square metres on an equirectangular projection at the polygon's mean latitude. */
function area(poly: readonly [number, number][]): number {
  const mean = (poly.reduce((a, [lat]) => a + lat, 0) / poly.length) * (Math.PI / 180);
  const xy = poly.map(([lat, lon]) => [lon * (Math.PI / 180) * EARTH_M * Math.cos(mean), lat * (Math.PI / 180) * EARTH_M] as const);
  let s = 0;
  for (let i = 0, j = xy.length - 1; i < xy.length; j = i++) s += xy[j]![0] * xy[i]![1] - xy[i]![0] * xy[j]![1];
  return Math.abs(s) / 2;
}

/** Metres from a point outside a polygon to its nearest edge (local flat projection). */
function edgeDistance(poly: readonly [number, number][], at: LatLon): number {
  const k = (Math.PI / 180) * EARTH_M;
  const c = Math.cos(at.lat * (Math.PI / 180));
  const xy = poly.map(([lat, lon]) => [(lon - at.lon) * k * c, (lat - at.lat) * k] as const);
  let best = Infinity;
  for (let i = 0, j = xy.length - 1; i < xy.length; j = i++) {
    const [ax, ay] = xy[j]!;
    const [bx, by] = xy[i]!;
    const dx = bx - ax;
    const dy = by - ay;
    const len = dx * dx + dy * dy;
    const t = len === 0 ? 0 : Math.max(0, Math.min(1, -(ax * dx + ay * dy) / len));
    best = Math.min(best, Math.hypot(ax + t * dx, ay + t * dy));
  }
  return best;
}

/** The named place holding a position: the smallest boundary holding it, else the nearest circle holding it, else null. */
export function placeAt(at: LatLon, places: readonly NamedPlace[]): NamedPlace | null {
  let poly: { p: NamedPlace; area: number } | null = null;
  let circle: { p: NamedPlace; d: number } | null = null;
  for (const p of places) {
    const shape = polygonOf(p);
    if (shape) {
      if (!inside(shape, at)) continue;
      const a = area(shape);
      if (!poly || a < poly.area) poly = { p, area: a };
    } else if (typeof p.lat === 'number' && typeof p.lon === 'number') {
      const d = distanceM(at, { lat: p.lat, lon: p.lon });
      if (d <= (p.radiusM ?? 0) && (!circle || d < circle.d)) circle = { p, d };
    }
  }
  return poly?.p ?? circle?.p ?? null;
}

/** The name of the named place at a position, "Near {name}", or "". */
export function namedPlaceAt(at: LatLon, places: readonly NamedPlace[]): string {
  const hit = placeAt(at, places);
  if (hit) return hit.name;
  let near: { name: string; d: number } | null = null;
  for (const p of places) {
    const shape = polygonOf(p);
    let outside: number;
    if (shape) outside = edgeDistance(shape, at);
    else if (typeof p.lat === 'number' && typeof p.lon === 'number') outside = distanceM(at, { lat: p.lat, lon: p.lon }) - (p.radiusM ?? 0);
    else continue;
    if (!p.sensitive && outside > 0 && outside <= NEAR_M && (!near || outside < near.d)) near = { name: p.name, d: outside };
  }
  return near ? `Near ${near.name}` : '';
}
