import { describe, expect, it } from 'vitest';
import { readTimeline } from './timeline';

const t = (iso: string) => Date.parse(iso);

describe('Timeline exports', () => {
  it('reads semantic segments: path points, a visit every 5 minutes to its end, an activity\'s ends', () => {
    const pts = readTimeline(JSON.stringify({
      semanticSegments: [
        { startTime: '2024-05-01T08:00:00Z', endTime: '2024-05-01T08:30:00Z', timelinePath: [{ point: 'geo:51.5°, -0.1°', time: '2024-05-01T08:01:00Z' }, { point: '51.6,-0.2', durationMinutesOffsetFromStartTime: '2' }] },
        { startTime: '2024-05-01T09:00:00Z', endTime: '2024-05-01T09:07:00Z', visit: { topCandidate: { placeLocation: { latLng: '1.0°, 2.0°' } } } },
        { startTime: '2024-05-01T10:00:00Z', endTime: '2024-05-01T10:20:00Z', activity: { start: { latLng: '3, 4' }, end: { latLng: '5, 6' } } },
      ],
    }));
    expect(pts.map((p) => [p.lat, p.lon, new Date(p.t).toISOString().slice(11, 16)])).toEqual([
      [51.5, -0.1, '08:01'],
      [51.6, -0.2, '08:02'],
      [1, 2, '09:00'],
      [1, 2, '09:05'],
      [1, 2, '09:07'],
      [3, 4, '10:00'],
      [5, 6, '10:20'],
    ]);
  });

  it('reads raw signals, old locations and timeline objects, drops exact repeats, caps a long visit at 7 days', () => {
    const pts = readTimeline(JSON.stringify({
      rawSignals: [{ position: { LatLng: '10, 20', timestamp: '2024-05-01T07:00:00Z' } }],
      locations: [{ latitudeE7: 515000000, longitudeE7: -1000000, timestampMs: String(t('2024-05-01T06:00:00Z')) }, { latitudeE7: 515000000, longitudeE7: -1000000, timestamp: '2024-05-01T06:00:00Z' }],
      timelineObjects: [{ placeVisit: { location: { latitudeE7: 1, longitudeE7: 2 }, duration: { startTimestamp: '2024-06-01T00:00:00Z', endTimestamp: '2024-06-20T00:00:00Z' } } }],
    }));
    expect(pts.slice(0, 2).map((p) => [p.lat, p.lon])).toEqual([[51.5, -0.1], [10, 20]]);
    const visit = pts.slice(2);
    expect(visit[visit.length - 1]!.t - visit[0]!.t).toBe(7 * 24 * 3600 * 1000);
  });

  it('says what is wrong with what is not one', () => {
    expect(() => readTimeline('<gpx/>')).toThrow("This isn't a readable Timeline export (not JSON).");
    expect(() => readTimeline('{"semanticSegments": []}')).toThrow('No timed positions found in this Timeline export.');
  });
});
