import { describe, expect, it } from 'vitest';
import type { OffloadRecordView } from '../core/handoff';
import { newJob, type Job, type JobFile } from '../core/job';
import { emptyCredits } from '../metadata/credits';
import { clipExportRecords, type RecordContext } from './record';
import { clipFile, scanned } from './testdata/clips';
import { tag } from '../files/testdata/jobFiles';

const T0 = Date.UTC(2025, 2, 1, 8, 0, 0);

function jobOf(files: JobFile[], kept: Record<string, unknown> = {}, clockOffsetSeconds: number | null = -7200): Job {
  const j = newJob();
  return {
    ...j,
    reference: ' Rift Valley ',
    files,
    cameras: [{ id: 'cam', label: 'Sony ILME-FX6', serial: '', clockOffsetSeconds, clockMode: 'zone' }],
    kept: { ...j.kept, ...kept },
  };
}

const ctx = (over: Partial<RecordContext> = {}): RecordContext => ({
  credits: { ...emptyCredits(), creator: 'Ann Lee', copyright: '© {year} {photographer} ', credit: ' Rift Films ' },
  protect: null,
  offloadRecords: new Map(),
  storeTags: {},
  now: new Date(Date.UTC(2030, 0, 1)),
  ...over,
});

describe('the clip export record', () => {
  it('takes keywords from the AI, the log and the people, each once at its first spelling', () => {
    const c = scanned({ path: '/card/A001.mov' });
    const f = clipFile(c, { tag: tag({ keywords: ['Lion', ' ', 'Masai Mara, Kenya'], approved: true }) });
    const j = jobOf([f], {
      logValues: { [c.path]: { keywords: ['lion ', 'dusk'] } },
      people: { on: true, faces: [{ id: 'p1', path: c.path }], groups: [{ name: 'Lion', faces: ['p1'] }, { name: 'Amina', faces: ['p1'] }], notIn: {}, nameKeywords: true },
    });
    expect(clipExportRecords(j, ctx())[0]!.keywords).toEqual(['Lion', 'Masai Mara, Kenya', 'dusk', 'Amina']);
    // Without approval only the log's keywords and the people stay; no caption, headline or shots.
    const unapproved = jobOf([{ ...f, tag: tag({ keywords: ['Lion'], caption: 'x', headline: 'y' }) }], { logValues: { [c.path]: { keywords: ['dusk'] } } });
    const r = clipExportRecords(unapproved, ctx({ storeTags: { [c.path]: { shots: [{ start: 0, end: 1, text: 'pan' }] } } }))[0]!;
    expect([r.keywords, r.description, r.headline, r.shots]).toEqual([['dusk'], '', '', []]);
  });

  it('corrects the start to UTC by the clip’s own zone, else by the camera’s clock setting', () => {
    const own = clipFile(scanned({ path: '/card/A.mov' }), { tzOffsetMinutes: 180 });
    const byCamera = clipFile(scanned({ path: '/card/B.mov' }));
    const unreadable = clipFile(scanned({ path: '/card/C.mov', captured: 'yesterday' }), { captured: 'yesterday' });
    const utc = (j: Job) => clipExportRecords(j, ctx()).map((r) => r.utc);
    expect(utc(jobOf([own, byCamera, unreadable]))).toEqual(['2025-03-01 07:00:00 UTC', '2025-03-01 08:00:00 UTC', '']);
    expect(utc(jobOf([byCamera], {}, null))).toEqual(['']);
  });

  it('fills the clip’s own facts, with 25 fps for a clip without a rate', () => {
    const c = scanned({ path: '/card/NORATE.mxf', fpsNum: 0, fpsDen: 0, make: 'SONY', model: 'FX6', serial: '1234', reel: 'A001', timecode: null });
    const canon = scanned({ path: '/card/MVI.mp4', make: 'Canon', model: 'Canon EOS R5', frames: 0, width: 0, height: 0 });
    const offload: OffloadRecordView = { path: c.path, size: 1, algorithm: 'xxh64', hash: '0123abcd', hashedAt: null, tool: 'Quenwick', mhlFile: '', exists: true, sizeMatches: true };
    const [a, b] = clipExportRecords(jobOf([clipFile(c), clipFile(canon)]), ctx({ offloadRecords: new Map([[c.path, offload]]) }));
    expect([a!.fpsNum, a!.fpsDen, a!.camera, a!.reel, a!.timecode, a!.checksum]).toEqual([25, 1, 'SONY FX6 (body 1234)', 'A001', null, 'xxh64 0123abcd']);
    expect([b!.camera, b!.checksum, b!.job, b!.credit, b!.creator, b!.copyright]).toEqual(['Canon EOS R5', '', 'Rift Valley', 'Rift Films', 'Ann Lee', '© 2025 Ann Lee']);
  });

  it('raises circled and good takes to 4 stars and gathers the field and log notes', () => {
    const a = scanned({ path: '/card/A.mov' });
    const b = scanned({ path: '/card/B.mov', captured: '2025:03:01 11:00:00' });
    const c = scanned({ path: '/card/C.mov', captured: '2025:03:01 12:00:00', circled: true });
    const j = jobOf([clipFile(a), clipFile(b, { captured: '2025:03:01 11:00:00', tag: tag({ rating: 5 }) }), clipFile(c, { captured: '2025:03:01 12:00:00' })], {
      fieldLogs: [
        { t: T0 + 1000, kind: 'good', text: '' },
        { t: T0 + 2000, kind: 'note', text: 'elephant left frame' },
        { t: T0 + 60_000, kind: 'note', text: 'after the clip' },
      ],
      logValues: { [a.path]: { notes: 'scene 4 ok' }, [c.path]: { circled: false } },
      picks: { [a.path]: 2 },
    });
    const rs = clipExportRecords(j, ctx());
    expect(rs.map((r) => [r.rating, r.notes])).toEqual([
      [4, 'elephant left frame | scene 4 ok'],
      [5, ''],
      // The log's "not circled" wins over the clip's own flag.
      [0, ''],
    ]);
  });

  it('puts the dateline before an approved caption when both options are on, and protects positions', () => {
    const c = scanned({ path: '/card/A.mov' });
    const f = clipFile(c, {
      tag: tag({ caption: 'A lion at dusk.', approved: true }),
      place: { location: 'Masai Mara', city: 'Talek', country: 'Kenya' },
      position: { lat: -1.4, lon: 35.1, source: 'camera' },
    });
    const on = clipExportRecords(jobOf([f], { captionDateline: true, includeCaptions: true }), ctx({ protect: () => null }))[0]!;
    expect([on.description, on.lat, on.lon, on.location, on.area, on.country]).toEqual(['Masai Mara, Talek, Kenya, 1 March 2025. A lion at dusk.', null, null, 'Masai Mara', 'Talek', 'Kenya']);
    const off = clipExportRecords(jobOf([f], { captionDateline: true, includeCaptions: false }), ctx())[0]!;
    expect([off.description, off.lat]).toEqual(['A lion at dusk.', -1.4]);
  });

  it('gives the release status of the releases that cover the clip', () => {
    const c = scanned({ path: '/card/A.mov' });
    const rel = (id: string, ref: string, kind: string, signed: boolean) => ({ id, ref, kind, signed, t: T0, clip: '' });
    const j = jobOf([clipFile(c)], {
      fieldReleases: [rel('1', 'MR-1', 'person', true), rel('2', 'MR-2', 'minor', false), rel('3', 'MR-1', 'person', true), rel('4', 'PR-9', 'property', true), { ...rel('5', 'PR-X', 'location', false), t: T0 + 5 * 3600e3 }],
    });
    expect(clipExportRecords(j, ctx())[0]!.releases).toEqual({ model: { status: 'MR-LMR', ids: ['MR-1', 'MR-2'] }, property: { status: 'PR-UPR', ids: ['PR-9'] } });
  });
});
