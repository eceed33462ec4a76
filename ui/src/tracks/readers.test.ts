import { describe, expect, it } from 'vitest';
import { isGenericPointName, NOT_GPX, photoLinkPath, readGpx } from './gpx';
import { readTrackText, trackKindOf } from './read';
import { NO_TIMELINE_POINTS, NOT_TIMELINE_JSON, positionOf, readTimeline } from './timeline';

const gpx = (body: string, meta = '') =>
  `<?xml version="1.0"?><gpx xmlns="http://www.topografix.com/GPX/1/1" xmlns:q="urn:quenwick" version="1.1">${meta}${body}</gpx>`;
const trkpt = (lat: number, lon: number, time: string, extra = '') => `<trkpt lat="${lat}" lon="${lon}"><time>${time}</time>${extra}</trkpt>`;
const track = (pts: string) => `<trk><trkseg>${pts}</trkseg></trk>`;
const wpt = (lat: number, lon: number, inner: string) => `<wpt lat="${lat}" lon="${lon}">${inner}</wpt>`;
const DAY = '/home/u/Field/Days/2024-05-01.gpx';

describe('GPX points', () => {
  it('takes timed points in range, drops 0,0, no-position and the companion records, and sorts by time', () => {
    const text = gpx(
      track(
        trkpt(-24.5, 31.5, '2024-05-01T09:10:00Z') +
          trkpt(-24.4, 31.6, '2024-05-01T09:00:00Z') +
          trkpt(0, 0, '2024-05-01T09:05:00Z') +
          trkpt(-24.3, 31.7, '2024-05-01T09:06:00Z', '<extensions><q:noposition>true</q:noposition></extensions>') +
          trkpt(95, 31, '2024-05-01T09:07:00Z') +
          `<trkpt lat="-24.2" lon="31.8"></trkpt>`,
      ) +
        wpt(-24.6, 31.4, '<time>2024-05-01T09:20:00Z</time><name>good</name><type>quenwick-log:good</type>') +
        wpt(-24.6, 31.4, '<time>2024-05-01T09:21:00Z</time><type>quenwick-log:release-person</type>') +
        wpt(-24.6, 31.4, '<time>2024-05-01T09:22:00Z</time><type>quenwick-log:take-camera</type>') +
        wpt(-24.6, 31.4, '<time>2024-05-01T09:23:00Z</time><type>quenwick-log:card</type><extensions><q:custody><q:state>full</q:state></q:custody></extensions>'),
    );
    const r = readGpx(text, DAY);
    expect(r.points.map((p) => [p.lat, p.lon])).toEqual([
      [-24.4, 31.6],
      [-24.5, 31.5],
      [-24.6, 31.4],
    ]);
    expect(r.points[0]!.t).toBe(Date.parse('2024-05-01T09:00:00Z') / 1000);
    expect(r.dropped).toBe(5);
  });

  it('a file whose only points are at 0,0 has none; a broken file, or XML that is not GPX, is refused', () => {
    expect(readGpx(gpx(track(trkpt(0, 0, '2024-05-01T09:00:00Z') + trkpt(0, 0, '2024-05-01T09:01:00Z'))), '/t.gpx').points).toEqual([]);
    expect(() => readGpx('<gpx><trk>', '/t.gpx')).toThrow(NOT_GPX);
    expect(() => readGpx('<kml/>', '/t.gpx')).toThrow(NOT_GPX);
    expect(() => readGpx('not xml <', '/t.gpx')).toThrow(NOT_GPX);
  });

  it('a no-position mark outside extensions, an untimed point and a release waypoint are left out', () => {
    const r = readGpx(
      gpx(
        track(
          trkpt(1, 2, '2024-05-01T08:00:00Z') +
            trkpt(0, 0, '2024-05-01T07:00:00Z') +
            trkpt(1.5, 2.5, '2024-05-01T07:30:00Z') +
            trkpt(3, 4, '2024-05-01T09:00:00Z', '<noposition>true</noposition>') +
            `<trkpt lat="3" lon="4"></trkpt>`,
        ) + wpt(5, 6, '<time>2024-05-01T08:10:00Z</time><type>quenwick-log:release-person</type>'),
      ),
      '/t.gpx',
    );
    expect(r.points.map((p) => [p.lat, p.lon])).toEqual([[1.5, 2.5], [1, 2]]);
    expect(r.dropped).toBe(3);
  });
});

describe('what a day track carries', () => {
  const text = gpx(
    wpt(-24.6, 31.4, '<time>2024-05-01T09:20:00Z</time><name>good</name><type>quenwick-log:good</type><link href="memo.m4a"/>') +
      wpt(-24.6, 31.4, '<time>2024-05-01T09:10:00Z</time><name>handover: B cam to Thandi</name><type>quenwick-log:note</type>') +
      wpt(-24.6, 31.4, '<name>no time</name><type>quenwick-log:note</type>') +
      wpt(
        0,
        0,
        '<time>2024-05-01T10:00:00Z</time><name>Ranger</name><type>quenwick-log:release-person</type><extensions><q:id>ab12-cd34-ef56</q:id><q:signed>true</q:signed><q:subject>Tracker</q:subject></extensions>',
      ) +
      wpt(-24.6, 31.4, '<time>2024-05-01T10:05:00Z</time><name>Lodge</name><type>quenwick-log:release-property</type><extensions><q:id>p1</q:id><q:ref>P-9</q:ref></extensions>') +
      wpt(
        -24.6,
        31.4,
        '<time>2024-05-01T11:00:00Z</time><type>quenwick-log:take-sound</type><extensions><q:take><q:id>t1</q:id><q:file>S001.WAV</q:file><q:circled>true</q:circled><q:scene>4</q:scene><q:note></q:note><q:end>2024-05-01T11:02:00Z</q:end></q:take></extensions>',
      ) +
      wpt(-24.6, 31.4, '<time>2024-05-01T08:00:00Z</time><type>quenwick-log:card</type><extensions><q:custody><q:id>c1</q:id><q:label>A001</q:label><q:state>inCamera</q:state><q:camera>FX6</q:camera></q:custody></extensions>') +
      wpt(-24.7, 31.3, '<name>Camp</name><extensions><q:radius>120</q:radius></extensions>') +
      wpt(-24.71, 31.31, '<name>camp</name><extensions><q:sensitive>true</q:sensitive></extensions>') +
      wpt(-24.8, 31.2, '<name>WPT 12</name>') +
      wpt(-24.9, 31.1, '<name>View</name><link href="IMG_1.HEIC"/><link href="../secret.jpg"/><link href="file:///etc/x.jpg"/><link href="/abs/x.jpg"/><link href="%2e%2e/y.jpg"/>'),
    '<metadata><author><name> Thandi &amp; Co </name></author></metadata>',
  );
  const r = readGpx(text, DAY);

  it('shot-log entries: kind, text (empty when it is the kind), audio; sorted; untimed ones skipped', () => {
    expect(r.logs).toEqual([
      { t: Date.parse('2024-05-01T09:10:00Z'), kind: 'note', text: 'handover: B cam to Thandi', lat: -24.6, lon: 31.4 },
      { t: Date.parse('2024-05-01T09:20:00Z'), kind: 'good', text: '', audio: 'memo.m4a', lat: -24.6, lon: 31.4 },
    ]);
  });

  it('releases: ref from the id, kind from the type, no position at 0,0, no name for property releases', () => {
    expect(r.releases).toEqual([
      { id: 'ab12-cd34-ef56', ref: 'R-AB12CD34', kind: 'person', t: Date.parse('2024-05-01T10:00:00Z'), name: 'Ranger', subject: 'Tracker', signed: true, lat: null, lon: null },
      { id: 'p1', ref: 'P-9', kind: 'property', t: Date.parse('2024-05-01T10:05:00Z'), name: '', signed: false, lat: -24.6, lon: 31.4 },
    ]);
  });

  it('takes and card custody', () => {
    expect(r.takes).toEqual([
      { id: 't1', dept: 'sound', t: Date.parse('2024-05-01T11:00:00Z'), name: 'S001.WAV', circled: true, end: Date.parse('2024-05-01T11:02:00Z'), scene: '4' },
    ]);
    expect(r.custody).toEqual([{ id: 'c1', label: 'A001', state: 'inCamera', t: Date.parse('2024-05-01T08:00:00Z'), camera: 'FX6' }]);
  });

  it.each([
    ['an id and a time', '<time>2024-05-01T11:00:00Z</time>', '<x:take xmlns:x="urn:other"><x:id>t2</x:id><x:clip>A1</x:clip></x:take>', true],
    ['no id', '<time>2024-05-01T11:00:00Z</time>', '<take><clip>A1</clip></take>', false],
    ['the id as an attribute only', '<time>2024-05-01T11:00:00Z</time>', '<take id="t2"><clip>A1</clip></take>', false],
    ['a date without a time of day', '<time>2024-05-01</time>', '<take><id>t2</id></take>', false],
    ['no time', '', '<take><id>t2</id></take>', false],
    ['the take below another element of the extensions', '<time>2024-05-01T11:00:00Z</time>', '<q:wrap><take><id>t2</id></take></q:wrap>', false],
  ])('a take waypoint with %s is taken: %s', (_what, time, take, taken) => {
    const read = readGpx(gpx(wpt(1, 2, `${time}<type>quenwick-log:take-camera</type><extensions>${take}</extensions>`)), DAY);
    expect(read.takes.length).toBe(taken ? 1 : 0);
  });

  it('a take\'s values come from its own children, not from those nested deeper', () => {
    const read = readGpx(
      gpx(wpt(1, 2, '<time>2024-05-01T11:00:00Z</time><type>quenwick-log:take-camera</type><extensions><take><id>t3</id><clip> A002 </clip><more><scene>9</scene></more><lens>35mm</lens></take></extensions>')),
      DAY,
    );
    expect(read.takes).toEqual([{ id: 't3', dept: 'camera', t: Date.parse('2024-05-01T11:00:00Z'), name: 'A002', circled: false, lens: '35mm' }]);
  });

  it('named places leave out generic point names; reference photos only under the Photos folder', () => {
    expect(r.places.map((p) => [p.name, p.radiusM, p.sensitive])).toEqual([
      ['Camp', 120, false],
      ['camp', undefined, true],
      ['View', undefined, false],
    ]);
    expect(r.photos).toEqual([{ name: 'View', lat: -24.9, lon: 31.1, photos: ['/home/u/Field/Photos/IMG_1.HEIC'] }]);
    expect(r.author).toBe('Thandi & Co');
  });

  it.each([
    ['WPT 12', true],
    ['wpt-3', true],
    ['Pin #7', true],
    ['location_12', true],
    ['0042', true],
    ['Camp', false],
    ['Point Lookout', false],
    ['Hide 2', false],
  ])('"%s" is a generic point name: %s', (name, generic) => expect(isGenericPointName(name)).toBe(generic));

  it.each([
    ['a/b.jpg', '/home/u/Field/Photos/a/b.jpg'],
    ['./b.jpg', '/home/u/Field/Photos/b.jpg'],
    ['a/../../b.jpg', null],
    ['https://x.org/b.jpg', null],
    ['/etc/b.jpg', null],
    ['~/b.jpg', null],
    ['a\\..\\b.jpg', null],
    ['%2E%2E%2Fb.jpg', null],
  ])('the link %s is taken as %s', (href, path) => expect(photoLinkPath(href, DAY)).toBe(path));
});

describe('Timeline exports', () => {
  it('a visit of 10 days gives a point every 5 minutes for 7 days and one at the 7-day mark', () => {
    const start = Date.parse('2024-05-01T00:00:00Z') / 1000;
    const pts = readTimeline(
      JSON.stringify({
        semanticSegments: [
          { startTime: '2024-05-01T00:00:00Z', endTime: '2024-05-11T00:00:00Z', visit: { topCandidate: { placeLocation: { latLng: '-24.5°, 31.5°' } } } },
        ],
      }),
    );
    const week = 7 * 24 * 3600;
    expect(pts.length).toBe(week / 300 + 1);
    expect(pts[0]).toEqual({ t: start, lat: -24.5, lon: 31.5 });
    expect(pts.at(-1)!.t).toBe(start + week);
    expect(pts[1]!.t - pts[0]!.t).toBe(300);
  });

  it('reads every form: paths with offsets, activities, raw signals, E7 locations and timeline objects; repeats removed', () => {
    const pts = readTimeline(
      JSON.stringify({
        semanticSegments: [
          {
            startTime: '2024-05-01T08:00:00Z',
            endTime: '2024-05-01T08:30:00Z',
            timelinePath: [{ point: 'geo:-24.1,31.1', durationMinutesOffsetFromStartTime: '10' }, { point: '-24.2, 31.2', time: '2024-05-01T08:20:00Z' }],
          },
          { startTime: '2024-05-01T09:00:00Z', endTime: '2024-05-01T09:30:00Z', activity: { start: { latLng: '-24.3,31.3' }, end: { latLng: '-24.4,31.4' } } },
        ],
        rawSignals: [{ position: { LatLng: '-24.5°, 31.5°', timestamp: '2024-05-01T10:00:00Z' } }],
        locations: [
          { latitudeE7: -246000000, longitudeE7: 316000000, timestampMs: String(Date.parse('2024-05-01T11:00:00Z')) },
          { latitudeE7: -246000000, longitudeE7: 316000000, timestamp: '2024-05-01T11:00:00Z' },
        ],
        timelineObjects: [
          {
            activitySegment: {
              duration: { startTimestamp: '2024-05-01T12:00:00Z', endTimestamp: '2024-05-01T12:10:00Z' },
              startLocation: { latitudeE7: -247000000, longitudeE7: 317000000 },
              simplifiedRawPath: { points: [{ latE7: -247500000, lngE7: 317500000, timestampMs: String(Date.parse('2024-05-01T12:05:00Z')) }] },
              endLocation: { latitudeE7: -248000000, longitudeE7: 318000000 },
            },
          },
        ],
      }),
    );
    expect(pts.map((p) => [new Date(p.t * 1000).toISOString().slice(11, 16), p.lat])).toEqual([
      ['08:10', -24.1],
      ['08:20', -24.2],
      ['09:00', -24.3],
      ['09:30', -24.4],
      ['10:00', -24.5],
      ['11:00', -24.6],
      ['12:00', -24.7],
      ['12:05', -24.75],
      ['12:10', -24.8],
    ]);
  });

  it('a top-level list of segments is read; without points or JSON it is refused', () => {
    expect(readTimeline(JSON.stringify([{ startTime: '2024-05-01T08:00:00Z', timelinePath: [{ point: '1,2', durationMinutesOffsetFromStartTime: 0 }] }]))).toHaveLength(1);
    expect(() => readTimeline('{"semanticSegments":[]}')).toThrow(NO_TIMELINE_POINTS);
    expect(() => readTimeline('<gpx/>')).toThrow(NOT_TIMELINE_JSON);
  });

  it('semantic segments: path points, a visit every 5 minutes to its end, an activity\'s ends', () => {
    const pts = readTimeline(
      JSON.stringify({
        semanticSegments: [
          { startTime: '2024-05-01T08:00:00Z', endTime: '2024-05-01T08:30:00Z', timelinePath: [{ point: 'geo:51.5°, -0.1°', time: '2024-05-01T08:01:00Z' }, { point: '51.6,-0.2', durationMinutesOffsetFromStartTime: '2' }] },
          { startTime: '2024-05-01T09:00:00Z', endTime: '2024-05-01T09:07:00Z', visit: { topCandidate: { placeLocation: { latLng: '1.0°, 2.0°' } } } },
          { startTime: '2024-05-01T10:00:00Z', endTime: '2024-05-01T10:20:00Z', activity: { start: { latLng: '3, 4' }, end: { latLng: '5, 6' } } },
        ],
      }),
    );
    expect(pts.map((p) => [p.lat, p.lon, new Date(p.t * 1000).toISOString().slice(11, 16)])).toEqual([
      [51.5, -0.1, '08:01'],
      [51.6, -0.2, '08:02'],
      [1, 2, '09:00'],
      [1, 2, '09:05'],
      [1, 2, '09:07'],
      [3, 4, '10:00'],
      [5, 6, '10:20'],
    ]);
  });

  it('raw signals, old locations and a timeline visit: exact repeats dropped, a long visit capped at 7 days', () => {
    const pts = readTimeline(
      JSON.stringify({
        rawSignals: [{ position: { LatLng: '10, 20', timestamp: '2024-05-01T07:00:00Z' } }],
        locations: [
          { latitudeE7: 515000000, longitudeE7: -1000000, timestampMs: String(Date.parse('2024-05-01T06:00:00Z')) },
          { latitudeE7: 515000000, longitudeE7: -1000000, timestamp: '2024-05-01T06:00:00Z' },
        ],
        timelineObjects: [{ placeVisit: { location: { latitudeE7: 1, longitudeE7: 2 }, duration: { startTimestamp: '2024-06-01T00:00:00Z', endTimestamp: '2024-06-20T00:00:00Z' } } }],
      }),
    );
    expect(pts.slice(0, 2).map((p) => [p.lat, p.lon])).toEqual([[51.5, -0.1], [10, 20]]);
    const visit = pts.slice(2);
    expect(visit.at(-1)!.t - visit[0]!.t).toBe(7 * 24 * 3600);
  });

  it('position texts', () => {
    expect(positionOf('geo: 51.5 ° , -0.12 °')).toEqual({ lat: 51.5, lon: -0.12 });
    expect(positionOf('51.5')).toBeNull();
    expect(positionOf('91,0')).toBeNull();
  });
});

describe('the reader picks the kind', () => {
  it('a ".json" file holding GPX is read as a Timeline export, and fails', () => {
    const text = gpx(track(trkpt(1, 2, '2024-05-01T09:00:00Z')));
    expect(() => readTrackText('/x/day.JSON', text)).toThrow(NOT_TIMELINE_JSON);
    expect(readTrackText('/x/day.gpx', text).kind).toBe('gpx');
    expect(trackKindOf('/x/export', '  [ ]')).toBe('timeline');
  });
});
