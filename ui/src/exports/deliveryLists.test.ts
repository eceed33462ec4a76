import { describe, expect, it } from 'vitest';
import type { Release } from '../metadata/credits';
import { manifests, manifestsLine } from './manifests';
import { listName, listRecordOf, locationsCsv, releasesCsv, shutterstockCsv, type DeliveryRecord, type ListRecord } from './deliveryLists';

function delivered(path: string, over: Partial<DeliveryRecord> = {}): DeliveryRecord {
  return {
    path, fileName: path.slice(path.lastIndexOf('/') + 1), kind: 'clip', camera: 'Sony FX6', captured: '', utc: '', lat: null, lon: null,
    country: '', countryCode: '', region: '', area: '', location: '', keywords: [], description: '', headline: '', rating: 0,
    creator: '', copyright: '', credit: '', transcript: '', speechSummary: '', notes: '', persons: [], checksum: '', sensitive: false,
    shots: [], releases: { model: null, property: null }, ...over,
  };
}

const listed = (over: Partial<ListRecord>): ListRecord => ({
  fileName: 'f', kind: 'clip', date: '', place: '', region: '', country: '', lat: null, lon: null, description: '', keywords: [], protected: false, ...over,
});

const lines = (csv: string) => csv.replace(/^\uFEFF/, '').split('\r\n').slice(0, -1);

describe('list records', () => {
  it('a RAW with a JPEG twin is one record named after both; the date from the camera clock; the city when no place is named', () => {
    const d = delivered('/a/IMG_0001.ARW', { kind: 'still', captured: '2025:03:02 10:00:00', area: 'Nanyuki', region: 'Laikipia', keywords: ['Lion', 'Ranger Ann'] });
    expect(listRecordOf(d, ['Lion'], '/a/IMG_0001.JPG', 'Nanyuki')).toEqual({
      fileName: 'IMG_0001.ARW + JPG', kind: 'still', date: '2025-03-02', place: 'Nanyuki', region: 'Laikipia', country: '', lat: null, lon: null,
      description: '', keywords: ['Lion'], protected: false,
    });
    expect(listName('A.mov', null)).toBe('A.mov');
    expect(listRecordOf(delivered('/s/S1.WAV', { kind: 'sound', location: 'Camp' }), [], null, 'Town').kind).toBe('clip');
  });
});

describe('locations.csv', () => {
  it('groups by place, region and country, the earliest first; counts, means, the sensitive note and (no place name)', () => {
    const csv = locationsCsv([
      listed({ place: 'Camp', date: '2025-03-02', lat: -0.1, lon: 36.2 }),
      listed({ place: 'Camp', date: '2025-03-04', kind: 'still', lat: -0.3, lon: 36.4 }),
      listed({ place: 'Den', date: '2025-03-01', lat: -0.123456, lon: 36.987654, protected: true }),
      listed({ place: 'Den', date: '2025-03-01', kind: 'still' }),
      listed({ place: '', date: '' }),
      listed({ place: '=HYPERLINK("x")', region: '-R', date: '2025-03-03' }),
    ]);
    expect(csv.startsWith('\uFEFF')).toBe(true);
    expect(lines(csv)).toEqual([
      'Place,Region,Country,First filmed,Last filmed,Clips,Stills,Latitude,Longitude,Sensitive',
      '(no place name),,,,,1,0,,,',
      'Den,,,2025-03-01,2025-03-01,1,1,-0.1,37.0,Yes: position rounded or withheld',
      'Camp,,,2025-03-02,2025-03-04,1,1,-0.20000,36.30000,',
      `"'=HYPERLINK(""x"")",'-R,,2025-03-03,2025-03-03,1,0,,,`,
    ]);
  });
});

describe('shutterstock.csv', () => {
  it('only files with approved keywords, no byte-order mark, cells as they are, the categories as typed', () => {
    const records = [
      listed({ fileName: 'IMG_1.ARW + JPG', description: 'Lion, at dusk', keywords: ['lion', 'dusk'] }),
      listed({ fileName: 'B.mov', description: 'not approved' }),
      listed({ fileName: '=C.mov', description: '-dash', keywords: ['x'] }),
    ];
    expect(lines(shutterstockCsv(records, 'Animals/Wildlife', true))).toEqual([
      'Filename,Description,Keywords,Categories,Illustration,Mature Content,Editorial',
      'IMG_1.ARW + JPG,"Lion, at dusk","lion,dusk",Animals/Wildlife,No,No,Yes',
      '=C.mov,-dash,x,Animals/Wildlife,No,No,Yes',
    ]);
    expect(shutterstockCsv(records, '', false).startsWith('Filename')).toBe(true);
    expect(lines(shutterstockCsv(records, '', false))[1]).toBe('IMG_1.ARW + JPG,"Lion, at dusk","lion,dusk",,No,No,No');
  });
});

describe('releases.csv', () => {
  const at = Date.parse('2025-03-02T10:00:00Z');
  const release = (over: Partial<Release>): Release => ({ id: 'r', ref: 'R1', kind: 'person', signed: true, t: at, clip: '', ...over });

  it('a row per release by signing time: coverage within two hours, by a consent-on-camera clip name, and the job\'s own changes', () => {
    const files = [
      { path: '/a/A001C003.MOV', name: 'A001C003.MOV', utcMs: at + 3 * 3600_000 },
      { path: '/a/IMG_1.ARW', name: 'IMG_1.ARW + JPG', utcMs: at + 2 * 3600_000 },
      { path: '/a/IMG_2.ARW', name: 'IMG_2.ARW', utcMs: at - 3600_000 },
      { path: '/a/IMG_3.ARW', name: 'IMG_3.ARW', utcMs: null },
    ];
    const releases = [
      release({ id: 'p', ref: 'P-9', kind: 'property', signed: false, t: at + 60_000, name: '', subject: 'Lodge', lat: -0.123456, lon: 36.5, production: 'Rift' }),
      release({ id: 'c', ref: 'C-1', kind: 'onCamera', t: at - 60_000, name: '+Ann', clip: 'a001c003' }),
      release({ id: 'm', ref: 'M-1', kind: 'minor', name: 'Sam' }),
    ];
    const cover = { m: { from: at - 3600_000, to: at, add: ['/a/IMG_3.ARW'], remove: ['/a/IMG_2.ARW'] } };
    const csv = releasesCsv(releases, cover, files);
    expect(csv.startsWith('\uFEFF')).toBe(true);
    expect(lines(csv)).toEqual([
      'Ref,Kind,Name,Location or property,Signed,Signed at,Latitude,Longitude,On-camera clip,Production,Files covered,File names',
      "C-1,Consent on camera,'+Ann,,Yes,2025-03-02 09:59:00 UTC,,,a001c003,,1,A001C003.MOV",
      'M-1,Minor (with guardian),Sam,,Yes,2025-03-02 10:00:00 UTC,,,,,1,IMG_3.ARW',
      'P-9,Property,,Lodge,No,2025-03-02 10:01:00 UTC,-0.12346,36.50000,,Rift,2,IMG_1.ARW + JPG; IMG_2.ARW',
    ]);
  });
});

describe('the manifests', () => {
  const now = new Date('2025-03-05T08:09:10.123Z');
  const ctx = {
    app: '0.9.3',
    job: { name: 'Rift\nValley', client: 'Acme', creator: 'Ann', copyright: '© {year} {photographer}', credit: '', usageTerms: '', email: '', website: '' },
    sent: [],
    releases: [],
    now,
  };

  it('one per folder, each listing only its own files in order; only what is known, lat and lon at 6 decimals, rating from 1', () => {
    const full = delivered('/a/A.mov', {
      captured: '2025:03:02 10:00:00', utc: '2025-03-02 07:00:00 UTC', lat: -0.12345678, lon: 36.1, country: 'Kenya', countryCode: 'KE',
      region: 'Rift Valley', area: 'Naivasha', location: 'Camp', keywords: ['Lion', ' '], description: 'Line one\r\nline two', headline: 'H',
      rating: 4.6, creator: 'Ann', copyright: '© 2025 Ann', credit: 'Acme', transcript: '  Hello.\nGoodbye.  ', speechSummary: 'S', notes: 'n1  |  n2',
      persons: ['Ann'], checksum: 'xxh64 00ff', sensitive: true, shots: [{ start: 1.26, end: 3.04, text: 'wide' }, { start: 4, end: 5, text: ' ' }],
      releases: { model: { status: 'MR-UMR', ids: ['R1'] }, property: null },
    });
    const out = manifests([full, delivered('/b/B.mov'), delivered('/a/C.wav', { kind: 'sound', rating: 0, lat: 1, lon: null })], ctx);
    expect(out.map((m) => [m.folder, m.path])).toEqual([
      ['/a', '/a/quenwick-manifest.json'],
      ['/b', '/b/quenwick-manifest.json'],
    ]);
    expect(out[0]!.text.endsWith('}\n')).toBe(true);
    expect(out[0]!.text).toContain('\n  "folder": "/a",');
    const doc = JSON.parse(out[0]!.text);
    expect(Object.keys(doc)).toEqual(['quenwick', 'folder', 'job', 'files']);
    expect(doc.quenwick).toEqual({ version: '1', app: '0.9.3', written: '2025-03-05T08:09:10Z' });
    expect(doc.job).toEqual({ name: 'Rift Valley', client: 'Acme', creator: 'Ann', copyright: '© 2025 Ann' });
    expect(doc.files[0]).toEqual({
      fileName: 'A.mov', kind: 'clip', camera: 'Sony FX6', captured: '2025:03:02 10:00:00', utc: '2025-03-02 07:00:00 UTC', lat: -0.123457, lon: 36.1,
      country: 'Kenya', countryCode: 'KE', region: 'Rift Valley', area: 'Naivasha', location: 'Camp', keywords: ['Lion'], description: 'Line one line two',
      headline: 'H', rating: 5, creator: 'Ann', copyright: '© 2025 Ann', credit: 'Acme', transcript: 'Hello.\nGoodbye.', speechSummary: 'S',
      notes: 'n1  |  n2', persons: ['Ann'], modelRelease: { status: 'MR-UMR', ids: ['R1'] }, checksum: 'xxh64 00ff', sensitive: true,
      shots: [{ start: 1.3, end: 3, text: 'wide' }],
    });
    expect(Object.keys(doc.files[0]).join(' ')).toBe(
      'fileName kind camera captured utc lat lon country countryCode region area location keywords description headline rating creator copyright ' +
        'credit transcript speechSummary notes persons modelRelease checksum sensitive shots',
    );
    // Nothing known: the name, the kind, the camera and whether it is sensitive.
    expect(doc.files[1]).toEqual({ fileName: 'C.wav', kind: 'sound', camera: 'Sony FX6', sensitive: false });
    expect(JSON.parse(out[1]!.text).files.map((f: { fileName: string }) => f.fileName)).toEqual(['B.mov']);
    expect(manifests([], ctx)).toEqual([]);
    expect([manifestsLine(0), manifestsLine(1), manifestsLine(2)]).toEqual([
      'Nothing to write.',
      'Wrote 1 quenwick-manifest.json file beside the media.',
      'Wrote 2 quenwick-manifest.json files beside the media.',
    ]);
  });

  it('the cloud calls and the releases of the job, and "unknown" for a version that cannot be had', () => {
    const call = (at: string, model: string, position: 'none' | 'rounded', total: number) => ({
      kind: 'tag' as const, model, position, placeSent: false, timeSent: false, speechSent: false, promptVersion: 'p2', tokens: { prompt: 0, candidates: 0, total },
      result: 'ok', ok: true, at, tier: 'free', confidential: false, endpoint: 'gemini',
    });
    const doc = JSON.parse(
      manifests([delivered('/a/A.mov')], {
        ...ctx,
        app: null,
        sent: [call('2025-03-02T10:00:00Z', 'gemini-2.5-flash', 'none', 10), call('2025-03-02T11:00:00Z', 'gemini-2.0', 'rounded', 5)],
        releases: [{ id: 'r', ref: 'R1', kind: 'person', signed: false, t: Date.parse('2025-03-02T10:00:00Z'), clip: '', name: 'Ann\nB', subject: '' }],
      })[0]!.text,
    );
    expect(doc.quenwick.app).toBe('unknown');
    expect(Object.keys(doc)).toEqual(['quenwick', 'folder', 'job', 'ai', 'releases', 'files']);
    expect(doc.ai).toEqual({
      calls: 2, models: ['gemini-2.0', 'gemini-2.5-flash'], promptVersions: ['p2'], positions: 'mixed', tokens: 15,
      first: '2025-03-02T10:00:00Z', last: '2025-03-02T11:00:00Z', tiers: ['free'], log: 'sent-log.csv beside the job file',
    });
    expect(doc.releases).toEqual([{ ref: 'R1', kind: 'person', name: 'Ann B', signed: false, signedAt: '2025-03-02T10:00:00.000Z' }]);
  });
});
