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

/** A named place with what every test of a position against it needs, worked out once. */
interface Shape {
  p: NamedPlace;
  poly: readonly [number, number][] | null;
  area: number;
  /** The polygon's bounds; a position outside them can't be inside. */
  box: { minLat: number; maxLat: number; minLon: number; maxLon: number } | null;
}

function shapeOf(p: NamedPlace): Shape {
  const poly = polygonOf(p);
  if (!poly) return { p, poly: null, area: 0, box: null };
  const lats = poly.map(([lat]) => lat);
  const lons = poly.map(([, lon]) => lon);
  return { p, poly, area: area(poly), box: { minLat: Math.min(...lats), maxLat: Math.max(...lats), minLon: Math.min(...lons), maxLon: Math.max(...lons) } };
}

/** Whether a position lies within `m` metres of the box (a cheap bound before the exact test). */
function nearBox(box: NonNullable<Shape['box']>, at: LatLon, m: number): boolean {
  const dLat = (m / EARTH_M) * (180 / Math.PI);
  const dLon = dLat / Math.max(Math.cos(at.lat * (Math.PI / 180)), 1e-6);
  return at.lat >= box.minLat - dLat && at.lat <= box.maxLat + dLat && at.lon >= box.minLon - dLon && at.lon <= box.maxLon + dLon;
}

/**
 * The named places of a job, ready to be asked about many positions: each polygon's area and
 * bounds are worked out once. `at` gives the place holding a position (the smallest boundary,
 * else the nearest circle holding it), `named` its name or "Near {name}" or "".
 */
export function placeFinder(places: readonly NamedPlace[]): { at: (p: LatLon) => NamedPlace | null; named: (p: LatLon) => string } {
  const shapes = places.map(shapeOf);
  const at = (pos: LatLon): NamedPlace | null => {
    let poly: Shape | null = null;
    let circle: { p: NamedPlace; d: number } | null = null;
    for (const s of shapes) {
      if (s.poly) {
        if (!nearBox(s.box!, pos, 0) || !inside(s.poly, pos)) continue;
        if (!poly || s.area < poly.area) poly = s;
      } else if (typeof s.p.lat === 'number' && typeof s.p.lon === 'number') {
        const d = distanceM(pos, { lat: s.p.lat, lon: s.p.lon });
        if (d <= (s.p.radiusM ?? 0) && (!circle || d < circle.d)) circle = { p: s.p, d };
      }
    }
    return poly?.p ?? circle?.p ?? null;
  };
  const named = (pos: LatLon): string => {
    const hit = at(pos);
    if (hit) return hit.name;
    let near: { name: string; d: number } | null = null;
    for (const s of shapes) {
      let outside: number;
      if (s.poly) {
        if (!nearBox(s.box!, pos, NEAR_M)) continue;
        outside = edgeDistance(s.poly, pos);
      } else if (typeof s.p.lat === 'number' && typeof s.p.lon === 'number') outside = distanceM(pos, { lat: s.p.lat, lon: s.p.lon }) - (s.p.radiusM ?? 0);
      else continue;
      if (!s.p.sensitive && outside > 0 && outside <= NEAR_M && (!near || outside < near.d)) near = { name: s.p.name, d: outside };
    }
    return near ? `Near ${near.name}` : '';
  };
  return { at, named };
}

/** The named place holding a position: the smallest boundary holding it, else the nearest circle holding it, else null. */
export function placeAt(at: LatLon, places: readonly NamedPlace[]): NamedPlace | null {
  return placeFinder(places).at(at);
}

/** The name of the named place at a position, "Near {name}", or "". */
export function namedPlaceAt(at: LatLon, places: readonly NamedPlace[]): string {
  return placeFinder(places).named(at);
}
