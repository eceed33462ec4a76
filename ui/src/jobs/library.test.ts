import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newJob } from '../core/job';
import { groupHeading, groupHits, hitsOf, libraryJob, openedNote, rebuiltJob, searcher } from './library';
import { filesFromScan } from './scan';

const hit = (jobFile: string, path: string) => ({ jobFile, job: 'Kruger', client: 'Acme', path, fileName: path.split('/').pop() });

describe('the library record of the open job', () => {
  it('is sent only with a job file and files, left-out files dropped, in capture order', () => {
    const scan = filesFromScan([
      { path: '/s/b.jpg', fileName: 'b.jpg', make: 'Canon', model: 'Canon EOS R5', serial: '', captured: '2024:05:01 10:00:00', tzOffset: null, lat: -24.5, lon: 31.5, keywords: [], caption: null, hasBackup: false, sidecar: null },
      { path: '/s/a.jpg', fileName: 'a.jpg', make: 'Canon', model: 'Canon EOS R5', serial: '', captured: '2024:05:01 09:00:00', tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, sidecar: null },
      { path: '/s/x.jpg', fileName: 'x.jpg', make: '', model: '', serial: '', captured: null, tzOffset: null, lat: null, lon: null, keywords: [], caption: null, hasBackup: false, sidecar: null },
    ]);
    const job = { ...newJob(), folders: ['/s'], ...scan, leftOut: ['/s/x.jpg'] };
    expect(libraryJob(job, '')).toBeNull();
    expect(libraryJob({ ...job, files: [] }, '/w/quenwick-job.json')).toBeNull();
    const sent = libraryJob(job, '/w/quenwick-job.json')!;
    expect(sent.name).toBe('s');
    expect(sent.files.map((f) => [f.fileName, f.day, f.camera, f.lat])).toEqual([
      ['a.jpg', '2024-05-01', 'Canon EOS R5', null],
      ['b.jpg', '2024-05-01', 'Canon EOS R5', -24.5],
    ]);
  });
});

describe('Find results', () => {
  it('groups by job in the order of the first hit, keeping reply order', () => {
    const groups = groupHits(hitsOf([hit('/j1', '/a/1.jpg'), hit('/j2', '/b/1.jpg'), hit('/j1', '/a/2.jpg'), 'junk']));
    expect(groups.map((g) => [g.jobFile, g.hits.map((h) => h.path)])).toEqual([
      ['/j1', ['/a/1.jpg', '/a/2.jpg']],
      ['/j2', ['/b/1.jpg']],
    ]);
    expect(groups.map(groupHeading)).toEqual(['Kruger · Acme · 2 files', 'Kruger · Acme · 1 file']);
    expect(openedNote({ ...groups[0]!.hits[0]!, jobFile: '/home/u/Pictures/Quenwick/Day 1/quenwick-job.json' })).toBe('1.jpg is in Day 1.');
    // The library answers a hit's keywords as the one text it stores them in.
    expect(hitsOf([{ ...hit('/j1', '/a/3.jpg'), keywords: 'dam, hide' }, { ...hit('/j1', '/a/4.jpg'), keywords: '' }]).map((h) => h.keywords)).toEqual([['dam', 'hide'], []]);
  });
});

describe('the search timer', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends once 250 ms after the last change and drops a reply overtaken by a newer change', async () => {
    const sent: string[] = [];
    const shown: string[] = [];
    const replies: ((v: string) => void)[] = [];
    const s = searcher<string, string>(
      (q) => (sent.push(q), new Promise((r) => replies.push(r))),
      (r) => shown.push(r),
      () => undefined,
    );
    s.change('k');
    s.change('ka');
    s.change('kam');
    await vi.advanceTimersByTimeAsync(249);
    expect(sent).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(sent).toEqual(['kam']);
    s.change('kamp');
    await vi.advanceTimersByTimeAsync(250);
    replies[0]!('old');
    replies[1]!('new');
    await vi.advanceTimersByTimeAsync(0);
    expect(shown).toEqual(['new']);
  });
});

describe('rebuilding from a recent job', () => {
  it('skips a file that is not a job, and without a keyword store indexes only the placed paths', () => {
    expect(rebuiltJob({ version: 1 }, null, '/j', 'Day 1')).toBeNull();
    const key = JSON.stringify(['South Africa', '', 'Hoedspruit', 'Mala Mala']);
    const job = rebuiltJob(
      { version: 1, folders: ['/s'], photoPlace: { '/s/a.JPG': key, '/s/b.MOV': 'missing' }, placeGroups: { [key]: { country: 'South Africa', city: 'Hoedspruit', location: 'Mala Mala' } } },
      null,
      '/j',
      'Day 1',
    )!;
    expect(job.name).toBe('Day 1');
    expect(job.files.map((f) => [f.fileName, f.kind, f.place, f.town, f.keywords, f.preview])).toEqual([
      ['a.JPG', 'still', 'Mala Mala', 'Hoedspruit', [], ''],
      ['b.MOV', 'clip', '', '', [], ''],
    ]);
  });

  it('takes keywords from results without an error, and each path once', () => {
    const job = rebuiltJob(
      { version: 1, folders: [], job: 'Kruger', photoPlace: { '/s/a.jpg': 'x' } },
      { tags: { '/s/a.jpg': { keywords: ['leopard'], caption: 'c', rating: 3 }, '/s/b.jpg': { keywords: ['x'], error: 'quota' } } },
      '/j',
      'listed',
    )!;
    expect(job.name).toBe('Kruger');
    expect(job.files.map((f) => [f.path, f.keywords, f.stars])).toEqual([
      ['/s/a.jpg', ['leopard'], 3],
      ['/s/b.jpg', [], 0],
    ]);
  });
});

describe('stars and places in the library record', () => {
  const scan = filesFromScan([
    { path: '/s/a.jpg', fileName: 'a.jpg', make: 'Canon', model: 'R5', serial: '', captured: '2024:05:01 09:00:00', tzOffset: '+02:00', lat: -24.5, lon: 31.5, keywords: [], caption: null, hasBackup: false, sidecar: null },
    { path: '/s/b.jpg', fileName: 'b.jpg', make: 'Canon', model: 'R5', serial: '', captured: '2024:05:01 09:10:00', tzOffset: '+02:00', lat: -24.5, lon: 31.5073, keywords: [], caption: null, hasBackup: false, sidecar: null },
    { path: '/s/c.jpg', fileName: 'c.jpg', make: 'Canon', model: 'R5', serial: '', captured: '2024:05:01 09:20:00', tzOffset: null, lat: -24.5, lon: 31.5147, keywords: [], caption: null, hasBackup: false, sidecar: null },
  ]);
  // Camp: 200 m around (-24.5, 31.5); b lies about 740 m east (540 m outside is too far), so a second place 300 m off is near.
  const base = { ...newJob(), folders: ['/s'], ...scan };
  const good = (iso: string) => ({ t: Date.parse(iso), kind: 'good', text: '', lat: 0, lon: 0 });

  it('a "good" log entry within 20 s of a photo\'s UTC time gives it at least 4 stars; unknown times get none', () => {
    const job = { ...base, kept: { ...base.kept, fieldLogs: [good('2024-05-01T07:00:15Z'), good('2024-05-01T09:20:00Z')], picks: { '/s/a.jpg': 5 } } };
    const sent = libraryJob(job, '/w/quenwick-job.json')!;
    expect(sent.files.map((f) => [f.fileName, f.stars])).toEqual([
      ['a.jpg', 5],
      ['b.jpg', 0],
      ['c.jpg', 0],
    ]);
    const late = { ...job, kept: { ...job.kept, fieldLogs: [good('2024-05-01T07:10:15Z')] } };
    expect(libraryJob(late, '/w/j.json')!.files[1]!.stars).toBe(4);
  });

  it("a camera clock's offset is added to the camera's times to reach UTC", () => {
    const cameras = base.cameras.map((c) => ({ ...c, clockOffsetSeconds: -7200 }));  // the camera ran 2 h ahead of UTC
    const job = { ...base, cameras, kept: { ...base.kept, fieldLogs: [good('2024-05-01T07:20:10Z')] } };
    expect(libraryJob(job, '/w/j.json')!.files.map((f) => [f.fileName, f.stars])).toEqual([
      ['a.jpg', 0],
      ['b.jpg', 0],
      ['c.jpg', 4],
    ]);
  });

  it('a circled take makes its clip 4 stars', () => {
    const clip = { ...base.files[0]!, path: '/s/A001C002.MOV', name: 'A001C002.MOV', kind: 'clip' as const };
    const job = { ...base, files: [clip], kept: { ...base.kept, fieldTakes: [{ id: 't', dept: 'camera', t: 0, name: 'A001C002', circled: true }] } };
    expect(libraryJob(job, '/w/j.json')!.files[0]!.stars).toBe(4);
  });

  it('takes place, estate, town and country from the place the job laid on the file, and a still\'s position only once it is its own or its pin\'s', () => {
    const [a, b, c] = base.files;
    const files = [
      { ...a!, place: { named: 'Near Camp', location: 'Near Camp', city: 'Hazyview', state: 'Mpumalanga', country: 'South Africa', countryCode: 'ZA' } },
      { ...b!, position: { lat: -24.6, lon: 31.6, source: 'pin' as const, pinName: 'Dam hide' }, place: { named: '', location: 'Sabi Sand', city: '', state: '', country: '' } },
      { ...c!, position: { lat: -24.7, lon: 31.7, source: 'track' as const }, place: null },
    ];
    const sent = libraryJob({ ...base, files }, '/w/j.json')!;
    expect(sent.files.map((f) => [f.place, f.estate, f.town, f.country, f.lat])).toEqual([
      ['Near Camp', 'Near Camp', 'Hazyview', 'South Africa', -24.5],
      ['Dam hide', '', '', '', -24.6],
      ['', '', '', '', null],
    ]);
  });
});
