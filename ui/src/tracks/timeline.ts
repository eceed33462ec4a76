// Reading a Google Maps Timeline export: every form the exports have taken
// (semantic segments, raw signals, the old locations list and timeline
// objects) gives timed points. Pure: no back end, no state.

import type { TrackPoint } from './gpx';

export const NOT_TIMELINE_JSON = "This isn't a readable Timeline export (not JSON).";
export const NO_TIMELINE_POINTS = 'No timed positions found in this Timeline export.';

const VISIT_STEP_S = 300;
const VISIT_LIMIT_S = 7 * 24 * 3600;

type J = unknown;
const obj = (v: J): Record<string, J> | null => (v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, J>) : null);
const list = (v: J): J[] => (Array.isArray(v) ? v : []);

/** A time as seconds since 1970: an ISO text, or a number (or numeric text) of seconds. */
function seconds(v: J): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v !== 'string' || v.trim() === '') return null;
  if (/^-?\d+(\.\d+)?$/.test(v.trim())) return Number(v);
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? ms / 1000 : null;
}

/** A millisecond timestamp (number or numeric text) as seconds. */
function fromMs(v: J): number | null {
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^-?\d+$/.test(v.trim()) ? Number(v) : NaN;
  return Number.isFinite(n) ? n / 1000 : null;
}

const POSITION_TEXT = /^\s*(?:geo:)?\s*(-?\d+(?:\.\d+)?)\s*°?\s*,\s*(-?\d+(?:\.\d+)?)\s*°?\s*$/;

/** "geo:51.5, -0.1" or "51.5°, -0.1°", or an object with `latLng` holding such a text. */
export function positionOf(v: J): { lat: number; lon: number } | null {
  if (typeof v === 'string') {
    const m = POSITION_TEXT.exec(v);
    if (!m) return null;
    const lat = Number(m[1]);
    const lon = Number(m[2]);
    return Math.abs(lat) <= 90 && Math.abs(lon) <= 180 ? { lat, lon } : null;
  }
  const o = obj(v);
  if (!o) return null;
  if ('latLng' in o) return positionOf(o.latLng);
  if ('LatLng' in o) return positionOf(o.LatLng);
  return null;
}

function e7(o: Record<string, J> | null, lat: string, lon: string): { lat: number; lon: number } | null {
  if (!o || typeof o[lat] !== 'number' || typeof o[lon] !== 'number') return null;
  return { lat: (o[lat] as number) / 1e7, lon: (o[lon] as number) / 1e7 };
}

const stamp = (o: Record<string, J>, isoKey: string, msKey: string) => (o[isoKey] !== undefined ? seconds(o[isoKey]) : fromMs(o[msKey]));

/** A place held from `start` to `end`: every 5 minutes, stopping at the 7-day mark, and one point at that end. */
function stay(out: TrackPoint[], p: { lat: number; lon: number }, start: number, end: number) {
  const last = Math.min(end, start + VISIT_LIMIT_S);
  for (let t = start; t < last; t += VISIT_STEP_S) out.push({ t, ...p });
  out.push({ t: last, ...p });
}

function segments(out: TrackPoint[], segs: J[]) {
  for (const s of segs) {
    const seg = obj(s);
    if (!seg) continue;
    const start = seconds(seg.startTime);
    const end = seconds(seg.endTime);
    for (const raw of list(seg.timelinePath)) {
      const pt = obj(raw);
      if (!pt) continue;
      const p = positionOf(pt.point);
      const offset = typeof pt.durationMinutesOffsetFromStartTime === 'string' || typeof pt.durationMinutesOffsetFromStartTime === 'number'
        ? Number(pt.durationMinutesOffsetFromStartTime)
        : NaN;
      const t = pt.time !== undefined ? seconds(pt.time) : start !== null && Number.isFinite(offset) ? start + offset * 60 : null;
      if (p && t !== null) out.push({ t, ...p });
    }
    const visit = obj(seg.visit);
    if (visit && start !== null && end !== null) {
      const p = positionOf(obj(visit.topCandidate)?.placeLocation);
      if (p) stay(out, p, start, end);
    }
    const activity = obj(seg.activity);
    if (activity) {
      const a = positionOf(activity.start);
      const b = positionOf(activity.end);
      if (a && start !== null) out.push({ t: start, ...a });
      if (b && end !== null) out.push({ t: end, ...b });
    }
  }
}

function timelineObjects(out: TrackPoint[], objects: J[]) {
  for (const raw of objects) {
    const o = obj(raw);
    if (!o) continue;
    const visit = obj(o.placeVisit);
    if (visit) {
      const p = e7(obj(visit.location), 'latitudeE7', 'longitudeE7');
      const d = obj(visit.duration);
      const start = d ? stamp(d, 'startTimestamp', 'startTimestampMs') : null;
      const end = d ? stamp(d, 'endTimestamp', 'endTimestampMs') : null;
      if (p && start !== null && end !== null) stay(out, p, start, end);
    }
    const act = obj(o.activitySegment);
    if (act) {
      const d = obj(act.duration);
      const start = d ? stamp(d, 'startTimestamp', 'startTimestampMs') : null;
      const end = d ? stamp(d, 'endTimestamp', 'endTimestampMs') : null;
      const a = e7(obj(act.startLocation), 'latitudeE7', 'longitudeE7');
      if (a && start !== null) out.push({ t: start, ...a });
      for (const r of list(obj(act.simplifiedRawPath)?.points)) {
        const pt = obj(r);
        const p = e7(pt, 'latE7', 'lngE7');
        const t = pt ? stamp(pt, 'timestamp', 'timestampMs') : null;
        if (p && t !== null) out.push({ t, ...p });
      }
      const b = e7(obj(act.endLocation), 'latitudeE7', 'longitudeE7');
      if (b && end !== null) out.push({ t: end, ...b });
    }
  }
}

/** The points of a Timeline export, sorted by time, exact repeats removed. Throws with the reason. */
export function readTimeline(text: string): TrackPoint[] {
  let doc: J;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error(NOT_TIMELINE_JSON);
  }
  const out: TrackPoint[] = [];
  const top = obj(doc);
  if (Array.isArray(doc)) segments(out, doc);
  if (top) {
    segments(out, list(top.semanticSegments));
    for (const raw of list(top.rawSignals)) {
      const s = obj(obj(raw)?.position);
      if (!s) continue;
      const p = positionOf(s.LatLng ?? s.latLng);
      const t = seconds(s.timestamp);
      if (p && t !== null) out.push({ t, ...p });
    }
    for (const raw of list(top.locations)) {
      const l = obj(raw);
      const p = e7(l, 'latitudeE7', 'longitudeE7');
      const t = l ? stamp(l, 'timestamp', 'timestampMs') : null;
      if (p && t !== null) out.push({ t, ...p });
    }
    timelineObjects(out, list(top.timelineObjects));
  }
  if (out.length === 0) throw new Error(NO_TIMELINE_POINTS);
  out.sort((a, b) => a.t - b.t);
  return out.filter((p, i) => i === 0 || p.t !== out[i - 1]!.t || p.lat !== out[i - 1]!.lat || p.lon !== out[i - 1]!.lon);
}
