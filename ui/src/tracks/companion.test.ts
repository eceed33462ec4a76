import { describe, expect, it } from 'vitest';
import { distanceM, kitNotesLine, kitNotesOf, mergeById, mergeLogs, mergePlaces, placesLine, releasesLine, type NamedPlace } from './companion';
import { jobDays, offeredDays, offerText, placesFileText, sentLines, usedNotice, type FieldInfo } from './fieldDays';

const log = (text: string, t = 1000) => ({ t, kind: 'note', text, lat: 0, lon: 0 });

describe('kit notes', () => {
  it.each([
    ['handover: B cam to Thandi', { kind: 'handover', kit: 'B cam', to: 'Thandi' }],
    ['HANDOVER:  drone  to  Sipho ', { kind: 'handover', kit: 'drone', to: 'Sipho' }],
    ['with: Lerato', { kind: 'with', who: 'Lerato' }],
    ['handover: to Thandi', null],
    ['with:', null],
    ['good take', null],
  ])('"%s" gives %j', (text, note) => {
    const notes = kitNotesOf([log(text)], []);
    expect(notes).toEqual(note ? [{ t: 1, ...note }] : []);
  });

  it('a card put in a camera is a handover of that camera; the notes are sorted by time in seconds', () => {
    const notes = kitNotesOf([log('with: Lerato', 5000)], [{ id: 'c', label: 'A001', state: 'inCamera', t: 2000, camera: 'FX6' }, { id: 'd', label: 'A002', state: 'full', t: 3000, camera: 'FX3' }]);
    expect(notes).toEqual([
      { t: 2, kind: 'handover', kit: 'FX6', to: '' },
      { t: 5, kind: 'with', who: 'Lerato' },
    ]);
    expect(kitNotesLine('d.gpx', notes)).toBe('d.gpx: 1 camera handover and 1 "I\'m with…" note from Quenwick Field. See Who shot what, and Fill from… under the tracks.');
  });
});

describe('releases, takes and the shot log', () => {
  it('by id: new added, changed replaced, unchanged not counted, sorted by time', () => {
    const merged = mergeById([{ id: 'a', t: 5, signed: false }, { id: 'b', t: 1 }], [{ id: 'a', t: 5, signed: true }, { id: 'b', t: 1 }, { id: 'c', t: 3 }] as never[]);
    expect(merged.list).toEqual([{ id: 'b', t: 1 }, { id: 'c', t: 3 }, { id: 'a', t: 5, signed: true }]);
    expect([merged.added, merged.updated]).toEqual([1, 1]);
    expect(releasesLine('d.gpx', 1, 1)).toBe('d.gpx: 1 release from Quenwick Field, 1 updated. See Releases in Credits & places.');
    expect(releasesLine('d.gpx', 0, 2)).toBe('d.gpx: 2 updated. See Releases in Credits & places.');
  });

  it('shot-log entries of the same time, kind and text are not added twice', () => {
    const once = mergeLogs([], [log('a', 2), log('b', 1)]);
    const twice = mergeLogs(once.list, [log('a', 2), log('a', 3)]);
    expect(twice.list.map((e) => (e as { t: number }).t)).toEqual([1, 2, 3]);
    expect(twice.added).toBe(1);
  });
});

describe('named places from waypoints', () => {
  let n = 0;
  const id = () => `p${++n}`;

  it('"Camp" and "camp" become one place around both, wide enough for each with its radius', () => {
    const w = [
      { name: 'Camp', lat: -24.7, lon: 31.3, radiusM: 120, sensitive: false },
      { name: 'camp', lat: -24.701, lon: 31.3, sensitive: true },
    ];
    const r = mergePlaces([], w, id);
    expect(r.places).toHaveLength(1);
    const p = r.places[0]!;
    expect([p.name, p.sensitive]).toEqual(['Camp', true]);
    expect(p.lat).toBeCloseTo(-24.7005, 9);
    // The second point has no radius, so 300 m, and lies about 56 m from the centre.
    expect(p.radiusM).toBe(Math.round(distanceM({ lat: -24.7005, lon: 31.3 }, { lat: -24.701, lon: 31.3 }) + 300));
    expect(placesLine('d.gpx', r.added, r.widened)).toBe('d.gpx: added 1 named place from its waypoints (Camp). See Name the places in Credits & places.');
  });

  it('an existing place is widened, one with a boundary left alone; a new small place gets at least 50 m', () => {
    const current: NamedPlace[] = [
      { id: 'x', name: 'Lodge', lat: -24, lon: 31, radiusM: 100, aliases: ['main camp'] },
      { id: 'y', name: 'Reserve', polygon: [[0, 0], [0, 1], [1, 1]] },
    ];
    const r = mergePlaces(current, [
      { name: 'Main Camp', lat: -24.01, lon: 31, sensitive: false },
      { name: 'reserve', lat: 5, lon: 5, sensitive: true },
      { name: 'Hide', lat: -25, lon: 30, radiusM: 10, sensitive: false },
    ], () => 'new');
    expect(r.widened).toEqual(['Lodge']);
    expect(r.places[0]!.lat).toBeCloseTo(-24.005, 6);
    expect(r.places[0]!.radiusM).toBeGreaterThan(100);
    expect(r.places[1]).toEqual(current[1]);
    expect(r.places[2]).toEqual({ id: 'new', name: 'Hide', lat: -25, lon: 30, radiusM: 50 });
    expect(placesLine('d.gpx', r.added, r.widened)).toBe('d.gpx: added 1 named place from its waypoints (Hide); widened Lodge. See Name the places in Credits & places.');
    const many = Array.from({ length: 9 }, (_, i) => `P${i + 1}`);
    expect(placesLine('d.gpx', many, [])).toBe('d.gpx: added 9 named places from its waypoints (P1, P2, P3, P4, P5, P6, P7, P8, …). See Name the places in Credits & places.');
  });
});

describe('field days for a job', () => {
  const info = (days: string[]): FieldInfo => ({ folder: '/f', phones: [], days: days.map((day) => ({ day, path: `/f/Days/${day}.gpx`, downloaded: true })) });

  it('offers days on or next to a job day within a day of the job, not yet tracks', () => {
    const days = jobDays(['2024:05:03 09:00:00', '2024:05:05 18:00:00', '', '2024:05:03 10:00:00']);
    expect(days).toEqual(['2024-05-03', '2024-05-05']);
    const offered = offeredDays(info(['2024-05-01', '2024-05-02', '2024-05-04', '2024-05-06', '2024-05-07']), days, ['/f/Days/2024-05-04.gpx']);
    expect(offered.map((d) => d.day)).toEqual(['2024-05-02', '2024-05-06']);
    expect(offeredDays(null, days, [])).toEqual([]);
    expect(offeredDays(info(['2024-05-03']), [], [])).toEqual([]);
  });

  it('the offer says how many are ready', () => {
    const d = (day: string, downloaded: boolean, person?: string) => ({ day, path: `/${day}`, downloaded, ...(person ? { person } : {}) });
    expect(offerText([d('2024-05-01', true)])).toMatchObject({ heading: 'Quenwick Field recorded a day that match this job', days: '1 May', button: 'Use it', waiting: '' });
    expect(offerText([d('2024-05-01', true), d('2024-05-02', false, 'Sipho')])).toMatchObject({
      heading: 'Quenwick Field recorded 2 days that match this job',
      button: 'Use the 1 ready',
      from: 'crew: Sipho.',
      waiting: '1 still coming down from iCloud.',
    });
    expect(offerText([d('2024-05-01', false)]).button).toBe('Waiting for iCloud…');
    expect(usedNotice(2, ['Sipho'])).toBe('Added 2 Quenwick Field days, with the track of Sipho. Say who shot what so their files use their own track.');
    expect(usedNotice(1, [])).toBe('Added 1 Quenwick Field day. Named places are in Credits & places.');
  });
});

describe('places sent to the phone app', () => {
  it('writes a polygon as a closed ring of lon, lat and a circle as a point with its rounded radius', () => {
    const text = placesFileText('Acme', [
      { id: 'a', name: 'Reserve', polygon: [[1, 2], [3, 4], [5, 6]], externalId: 'ext-1', sensitive: true },
      { id: 'b', name: 'Camp', lat: -24.5, lon: 31.5, radiusM: 149.6, aliases: ['Base'] },
    ]);
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 1));
    expect(JSON.parse(text)).toEqual({
      type: 'FeatureCollection',
      name: 'Acme',
      features: [
        { type: 'Feature', id: 'ext-1', properties: { name: 'Reserve', client: 'Acme', sensitive: true }, geometry: { type: 'Polygon', coordinates: [[[2, 1], [4, 3], [6, 5], [2, 1]]] } },
        { type: 'Feature', id: 'b', properties: { name: 'Camp', client: 'Acme', aliases: ['Base'], radius: 150 }, geometry: { type: 'Point', coordinates: [31.5, -24.5] } },
      ],
    });
  });

  it('names where they went and which phones missed them', () => {
    expect(sentLines('Acme', 2, { path: '/f/Places/Acme.geojson', phones: [{ device: 'Pixel', ok: true }, { device: 'iPhone', ok: false }] })).toEqual([
      ['Sent 2 named places for "Acme" to Quenwick Field\'s folder, Pixel.', 'info'],
      ["iPhone didn't get the places (not reached). Open Share with Quenwick on it and send again.", 'warn'],
    ]);
    expect(sentLines('Acme', 1, { phones: [{ device: 'iPhone', ok: false, error: 'refused' }] })).toEqual([
      ["iPhone didn't get the places (refused). Open Share with Quenwick on it and send again.", 'warn'],
      ['The places for "Acme" reached no phone.', 'warn'],
    ]);
  });
});
