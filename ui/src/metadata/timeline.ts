// Google Maps Timeline exports as a track: every timed position in any of the
// forms the exports have used (semantic segments, raw signals, locations and
// timeline objects), sorted by time.

import { isObject } from '../settings/json';
import type { TrackPoint } from './gps';

export const NOT_TIMELINE = "This isn't a readable Timeline export (not JSON).";
export const NO_POINTS = 'No timed positions found in this Timeline export.';

const WEEK_MS = 7 * 24 * 3600 * 1000;

/** An ISO text or a number of seconds, as milliseconds. */
function timeOf(v: unknown): number | null {
  if (typeof v === 'number' && Number.isFinite(v)) return v * 1000;
  if (typeof v === 'string' && v.trim()) {
    const t = Date.parse(v);
    return Number.isFinite(t) ? t : null;
  }
  return null;
}

function msOf(v: unknown): number | null {
  const n = typeof v === 'string' ? Number(v) : v;
  return typeof n === 'number' && Number.isFinite(n) ? n : null;
}

/** "geo:51.5°, -0.1°" or {latLng: …}, as a position. */
function positionOf(v: unknown): { lat: number; lon: number } | null {
  if (isObject(v)) return positionOf(v.latLng ?? v.LatLng);
  if (typeof v !== 'string') return null;
  const m = /^\s*(?:geo:)?\s*(-?\d+(?:\.\d+)?)\s*°?\s*,\s*(-?\d+(?:\.\d+)?)\s*°?\s*$/.exec(v);
  if (!m) return null;
  const lat = Number(m[1]);
  const lon = Number(m[2]);
  return Math.abs(lat) <= 90 && Math.abs(lon) <= 180 ? { lat, lon } : null;
}

function e7(lat: unknown, lon: unknown): { lat: number; lon: number } | null {
  return typeof lat === 'number' && typeof lon === 'number' ? { lat: lat / 1e7, lon: lon / 1e7 } : null;
}

function stampOf(o: Record<string, unknown>): number | null {
  return timeOf(o.timestamp) ?? msOf(o.timestampMs);
}

export function readTimeline(text: string): TrackPoint[] {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(NOT_TIMELINE);
  }
  const pts: TrackPoint[] = [];
  const add = (p: { lat: number; lon: number } | null, t: number | null) => {
    if (p && t !== null) pts.push({ ...p, t });
  };
  const span = (p: { lat: number; lon: number } | null, start: number | null, end: number | null) => {
    if (!p || start === null) return;
    const stop = end === null ? start : Math.min(end, start + WEEK_MS);
    for (let t = start; t < stop; t += 300_000) add(p, t);
    add(p, stop);
  };
  const segments = Array.isArray(doc) ? doc : isObject(doc) && Array.isArray(doc.semanticSegments) ? doc.semanticSegments : [];
  for (const s of segments.filter(isObject)) {
    const start = timeOf(s.startTime);
    const end = timeOf(s.endTime);
    for (const p of (Array.isArray(s.timelinePath) ? s.timelinePath : []).filter(isObject)) {
      const off = typeof p.durationMinutesOffsetFromStartTime === 'string' || typeof p.durationMinutesOffsetFromStartTime === 'number' ? Number(p.durationMinutesOffsetFromStartTime) : NaN;
      add(positionOf(p.point), timeOf(p.time) ?? (start !== null && Number.isFinite(off) ? start + off * 60_000 : null));
    }
    if (isObject(s.visit) && isObject(s.visit.topCandidate)) span(positionOf(s.visit.topCandidate.placeLocation), start, end);
    if (isObject(s.activity)) {
      add(positionOf(s.activity.start), start);
      add(positionOf(s.activity.end), end);
    }
  }
  if (isObject(doc)) {
    for (const r of (Array.isArray(doc.rawSignals) ? doc.rawSignals : []).filter(isObject)) {
      if (isObject(r.position)) add(positionOf(r.position.LatLng ?? r.position.latLng), timeOf(r.position.timestamp) ?? timeOf(r.timestamp));
    }
    for (const l of (Array.isArray(doc.locations) ? doc.locations : []).filter(isObject)) add(e7(l.latitudeE7, l.longitudeE7), stampOf(l));
    for (const o of (Array.isArray(doc.timelineObjects) ? doc.timelineObjects : []).filter(isObject)) {
      if (isObject(o.placeVisit)) {
        const v = o.placeVisit;
        const loc = isObject(v.location) ? e7(v.location.latitudeE7, v.location.longitudeE7) : null;
        const d = isObject(v.duration) ? v.duration : {};
        span(loc, timeOf(d.startTimestamp) ?? msOf(d.startTimestampMs), timeOf(d.endTimestamp) ?? msOf(d.endTimestampMs));
      }
      if (isObject(o.activitySegment)) {
        const a = o.activitySegment;
        const d = isObject(a.duration) ? a.duration : {};
        const start = timeOf(d.startTimestamp) ?? msOf(d.startTimestampMs);
        const end = timeOf(d.endTimestamp) ?? msOf(d.endTimestampMs);
        if (isObject(a.startLocation)) add(e7(a.startLocation.latitudeE7, a.startLocation.longitudeE7), start);
        const path = isObject(a.simplifiedRawPath) && Array.isArray(a.simplifiedRawPath.points) ? a.simplifiedRawPath.points : [];
        for (const p of path.filter(isObject)) add(e7(p.latE7, p.lngE7), stampOf(p));
        if (isObject(a.endLocation)) add(e7(a.endLocation.latitudeE7, a.endLocation.longitudeE7), end);
      }
    }
  }
  if (pts.length === 0) throw new Error(NO_POINTS);
  pts.sort((a, b) => a.t - b.t);
  return pts.filter((p, i) => i === 0 || p.t !== pts[i - 1]!.t || p.lat !== pts[i - 1]!.lat || p.lon !== pts[i - 1]!.lon);
}
