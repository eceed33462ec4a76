import { describe, expect, it } from 'vitest';
import type { NamedPlace } from '../tracks/companion';
import { placeAt } from '../tracks/places';
import { fnv1a32, gpxText, hasWord, pinByPath, positionAt, protectedPosition, sensitiveReason, trackStem } from './gps';

describe('cleaned track copies', () => {
  it('hash the path with 32-bit FNV-1a over UTF-16 code units', () => {
    expect(fnv1a32('')).toBe('811c9dc5');
    expect(fnv1a32('a')).toBe('e40c292c');
    expect(fnv1a32('foobar')).toBe('bf9cf968');
    expect(fnv1a32('é')).toBe(fnv1a32('\u00e9'));
  });

  it('name the copy after the file, made safe and cut to 40 characters', () => {
    expect(trackStem('/t/Day 1 (Kruger).gpx')).toBe('Day-1-Kruger-');
    expect(trackStem('/t/.gpx')).toBe('-gpx');
    expect(trackStem('/t/' + 'x'.repeat(50) + '.gpx')).toHaveLength(40);
    expect(trackStem('/t/ü.gpx')).toBe('-');
  });

  it('write GPX 1.1 with seven decimals and times with milliseconds', () => {
    expect(gpxText('Tom & <Jerry>', [{ lat: -24.5, lon: 31.123456789, t: Date.UTC(2024, 4, 1, 7, 30, 0, 5) }])).toBe(
      '<?xml version="1.0" encoding="UTF-8"?>\n' +
        '<gpx version="1.1" creator="Quenwick" xmlns="http://www.topografix.com/GPX/1/1"><trk><name>Tom &amp; &lt;Jerry></name><trkseg>\n' +
        '<trkpt lat="-24.5000000" lon="31.1234568"><time>2024-05-01T07:30:00.005Z</time></trkpt>\n' +
        '</trkseg></trk></gpx>\n',
    );
  });
});

describe('matching a time to a track', () => {
  const pts = [{ lat: 0, lon: 0, t: 0 }, { lat: 1, lon: 2, t: 60_000 }, { lat: 5, lon: 5, t: 60_000 + 3_600_000 }];
  it.each([
    [30_000, { lat: 0.5, lon: 1 }],
    [60_000, { lat: 1, lon: 2 }],
    [-60_000, { lat: 0, lon: 0 }],
    [-31 * 60_000, null],
    [1_000_000, null], // between two points an hour apart
  ])('at %d ms', (t, want) => {
    expect(positionAt(pts, t, 30 * 60_000)).toEqual(want);
  });
});

describe('pins', () => {
  it('a still in several pins takes the last that names it', () => {
    const m = pinByPath([{ id: 'a', name: 'A', lat: 1, lon: 1, paths: ['/x'] }, { id: 'b', name: 'B', lat: 2, lon: 2, paths: ['/x'] }]);
    expect(m.get('/x')?.name).toBe('B');
  });
});

describe('sensitive places', () => {
  const on = { on: true, words: ['rhino', 'den', 'nest'], mode: 'round' as const, inFiles: true };
  const place = (v: Partial<NamedPlace>): NamedPlace => ({ id: '', name: '', sensitive: false, ...v });
  const big = place({ name: 'Reserve', polygon: [[0, 0], [0, 10], [10, 10], [10, 0]] });
  const small = place({ name: 'Rhino boma', sensitive: true, polygon: [[1, 1], [1, 2], [2, 2], [2, 1]] });
  const circle = place({ name: 'Camp', sensitive: true, lat: 20, lon: 20, radiusM: 500 });

  it('the smallest polygon wins; a circle counts within its radius; a polygon beats a circle', () => {
    expect(placeAt({ lat: 1.5, lon: 1.5 }, [big, small])?.name).toBe('Rhino boma');
    expect(placeAt({ lat: 5, lon: 5 }, [big, small])?.name).toBe('Reserve');
    expect(placeAt({ lat: 20.003, lon: 20 }, [circle])?.name).toBe('Camp');
    expect(placeAt({ lat: 20.01, lon: 20 }, [circle])).toBeNull();
    expect(placeAt({ lat: 20, lon: 20 }, [circle, place({ name: 'Box', polygon: [[19, 19], [19, 21], [21, 21], [21, 19]] })])?.name).toBe('Box');
  });

  it.each([
    ['a fox den at dusk', true],
    ['Dennis at the gate', false],
    ['golden light', false],
    ['two nests in the reeds', true],
    ['the dens', true],
    ['rhino-horn', true],
    ['déni', false],
  ])('whole words only: %s', (caption, hit) => {
    expect(sensitiveReason(on, [], null, [], caption) !== null).toBe(hit);
  });

  it('gives the reason: the place, else the first word that matches', () => {
    expect(sensitiveReason(on, [small], { lat: 1.5, lon: 1.5 }, ['rhino'], '')).toBe('in Rhino boma');
    expect(sensitiveReason(on, [], null, ['Rhino'], '')).toBe('mentions "rhino"');
    expect(sensitiveReason({ ...on, on: false }, [], null, ['rhino'], '')).toBeNull();
    expect(hasWord('x', ' ')).toBe(false);
  });

  it('rounds to 0.1 degree or removes', () => {
    expect(protectedPosition(51.53, -0.14, 'round')).toEqual({ lat: 51.5, lon: -0.1 });
    expect(protectedPosition(51.53, -0.14, 'remove')).toBeNull();
  });
});
