// The delivery documents from a job, against a stand-in of the program: the delivery records of
// stills and clips, the register and manifests the export run writes, and the section's lists.
import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { positionProtection } from '../core/handoff';
import { newJob, type Job, type JobFile } from '../core/job';
import { job, jobFilePath, setJob, updateJob } from '../core/state';
import { emptyCredits } from '../metadata/credits';
import { delivery } from './delivery';
import { clientPresets, followClientPreset, listsNote, writeList, writeManifests, writeManifestsNow } from './lists';
import type { RecordContext } from './record';
import { runJoins } from './run';
import { clipFile, scanned } from './testdata/clips';

let asked: BridgeMessage[] = [];
let refuse: (path: string) => string | null = () => null;
const written = new Map<string, string>();

beforeEach(() => {
  asked = [];
  refuse = () => null;
  written.clear();
  listsNote.value = null;
  positionProtection.value = null;
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as BridgeMessage;
          asked.push(m);
          const a = m.args as Record<string, string>;
          if (m.cmd === 'write_text_file') {
            const no = refuse(a.path!);
            if (no) return JSON.stringify({ err: no });
            written.set(a.path!, a.contents!);
            return JSON.stringify({ ok: null });
          }
          if (m.cmd === 'still_pairs') return JSON.stringify({ ok: [{ raw: '/shoot/a/IMG_1.ARW', jpeg: '/shoot/a/IMG_1.JPG' }] });
          if (m.cmd === 'reveal_in_finder') return JSON.stringify({ ok: null });
          if (m.cmd === 'app_info') return JSON.stringify({ ok: { name: 'Quenwick', version: '1.2.3', identifier: 'x', shellVersion: 'y' } });
          return JSON.stringify({ err: `Command ${m.cmd} not found` });
        },
      },
      'main',
    ),
  );
});

function still(path: string, over: Partial<JobFile> = {}): JobFile {
  return {
    path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '2025:03:02 09:00:00', tzOffsetMinutes: 0, camera: 'cam',
    position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '', ...over,
  };
}

const approved = (keywords: string[], caption = '') => ({ keywords, caption, headline: 'Head', rating: 3, approved: true, written: false, error: '' });

function shoot(kept: Record<string, unknown> = {}): Job {
  return {
    ...newJob(),
    reference: 'Rift Valley',
    folders: ['/shoot'],
    exportsFolder: '/out',
    cameras: [{ id: 'cam', label: 'Sony ILCE-7M4', serial: '', clockOffsetSeconds: 0, clockMode: null }],
    files: [
      still('/shoot/a/IMG_1.ARW', { tag: approved(['Lion', 'lion ', 'Dusk'], 'Lion at dusk'), place: { named: 'Camp', city: 'Naivasha', country: 'Kenya' }, position: { lat: -0.7, lon: 36.4, source: 'camera' } }),
      still('/shoot/a/IMG_1.JPG'),
      clipFile(scanned({ path: '/shoot/b/A001C003.MOV', captured: '2025:03:01 10:00:00', tzOffset: '+00:00' }), { tzOffsetMinutes: 0 }),
      still('/shoot/b/left-out.JPG'),
    ],
    leftOut: ['/shoot/b/left-out.JPG'],
    kept: { ...newJob().kept, logValues: { '/shoot/b/A001C003.MOV': { notes: 'from the slate', keywords: ['Lion'] } }, ...kept },
  };
}

const ctx = (): RecordContext => ({ credits: { ...emptyCredits(), creator: 'Ann', copyright: '© {year} {photographer}' }, protect: null, offloadRecords: new Map(), storeTags: {}, now: new Date('2026-01-01T00:00:00Z') });

describe('the delivery records', () => {
  it('a still and a clip, the JPEG twin and the left-out file not at all; log details in the clip; approved keywords once', () => {
    const d = delivery(shoot(), ctx(), [{ raw: '/shoot/a/IMG_1.ARW', jpeg: '/shoot/a/IMG_1.JPG' }]);
    expect(d.records.map((r) => [r.fileName, r.kind])).toEqual([
      ['IMG_1.ARW', 'still'],
      ['A001C003.MOV', 'clip'],
    ]);
    const [s, c] = d.records;
    expect([s!.camera, s!.utc, s!.location, s!.area, s!.keywords, s!.description, s!.rating, s!.copyright]).toEqual([
      'Sony ILCE-7M4', '2025-03-02 09:00:00 UTC', 'Camp', 'Naivasha', ['Lion', 'Dusk'], 'Lion at dusk', 3, '© 2025 Ann',
    ]);
    expect([c!.notes, c!.keywords]).toEqual(['from the slate', ['Lion']]);
    expect(d.lists.map((l) => [l.fileName, l.kind, l.date, l.place, l.keywords])).toEqual([
      ['IMG_1.ARW + JPG', 'still', '2025-03-02', 'Camp', ['Lion', 'lion ', 'Dusk']],
      ['A001C003.MOV', 'clip', '2025-03-01', '', []],
    ]);
  });

  it('a sensitive file: protected position and the mark', () => {
    positionProtection.value = (_f, p) => ({ lat: Math.round(p.lat * 10) / 10, lon: Math.round(p.lon * 10) / 10 });
    const j = shoot({ namedPlaces: [{ id: 'd', name: 'Den', lat: -0.71234, lon: 36.41234, radiusM: 5000, sensitive: true }] });
    j.files[0] = { ...j.files[0]!, position: { lat: -0.71234, lon: 36.41234, source: 'camera' } };
    const d = delivery(j, { ...ctx(), protect: positionProtection.value }, []);
    expect([d.records[0]!.lat, d.records[0]!.lon, d.records[0]!.sensitive, d.records[1]!.sensitive]).toEqual([-0.7, 36.4, true, false]);
  });
});

describe('the delivery documents written', () => {
  const releases = [{ id: 'r', ref: 'R-1', kind: 'person', name: 'Ann', signed: true, t: Date.parse('2025-03-02T09:30:00Z'), lat: null, lon: null }];

  it('manifests go folder by folder; a failed write stops at that folder and the earlier keep theirs', async () => {
    setJob(shoot());
    refuse = (p) => (p.startsWith('/shoot/b/') ? "Couldn't write /shoot/b/quenwick-manifest.json: Permission denied" : null);
    await writeManifestsNow();
    expect([...written.keys()]).toEqual(['/shoot/a/quenwick-manifest.json']);
    expect(listsNote.value).toEqual({ text: "Couldn't write /shoot/b/quenwick-manifest.json: Permission denied", tone: 'error' });
    expect(JSON.parse(written.get('/shoot/a/quenwick-manifest.json')!).quenwick.app).toBe('1.2.3');
    refuse = () => null;
    await writeManifestsNow();
    expect(listsNote.value).toEqual({ text: 'Wrote 2 quenwick-manifest.json files beside the media.', tone: 'ok' });
  });

  it('never writes a manifest outside the folders the job holds', async () => {
    const j = shoot();
    j.files.push(still('/elsewhere/IMG_9.JPG'));
    const paths = await writeManifests(j, delivery(j, ctx(), []), async () => null);
    expect(paths).toEqual(['/shoot/a/quenwick-manifest.json', '/shoot/b/quenwick-manifest.json']);
  });

  it('the export run gets the register whenever the job has releases, and none without', async () => {
    const input = (kept: Record<string, unknown>) => ({ job: shoot(kept) }) as Parameters<NonNullable<typeof runJoins.releases>>[0];
    expect(await runJoins.releases!(input({}))).toBeNull();
    const text = (await runJoins.releases!(input({ fieldReleases: releases })))!;
    expect(text.split('\r\n')[1]).toBe('R-1,Person,Ann,,Yes,2025-03-02 09:30:00 UTC,,,,,1,IMG_1.ARW + JPG');
  });

  it.each([
    ['locations' as const, '/out', '', '/out/Rift Valley locations.csv'],
    ['shutterstock' as const, '', '/shoots/job/quenwick-job.json', '/shoots/job/Rift Valley shutterstock.csv'],
  ])('the section writes %s into the exports folder, else beside the job file', async (kind, exportsFolder, jobFile, path) => {
    setJob({ ...shoot({ stockCategories: 'Animals/Wildlife' }), exportsFolder });
    jobFilePath.value = jobFile;
    await writeList(kind);
    expect([...written.keys()]).toEqual([path]);
    expect(listsNote.value).toEqual({ text: `Saved ${path}`, tone: 'ok' });
    expect(asked.filter((m) => m.cmd === 'reveal_in_finder').map((m) => (m.args as { path: string }).path)).toEqual([path]);
  });

  it('without a folder, or when the write fails, the section says so', async () => {
    setJob({ ...shoot(), exportsFolder: '' });
    jobFilePath.value = '';
    await writeList('locations');
    expect(listsNote.value).toEqual({ text: 'Choose an exports folder first.', tone: 'warning' });
    setJob(shoot());
    refuse = () => 'No space left on device';
    await writeList('shutterstock');
    expect(listsNote.value).toEqual({ text: "Couldn't save shutterstock.csv: No space left on device", tone: 'error' });
  });

  it("choosing a client preset sets the manifest switch to its usesZolv; another name leaves it", async () => {
    setJob(shoot());
    clientPresets.value = [{ name: 'Zolv Media', usesZolv: true }, { name: 'Plain', usesZolv: false }];
    const stop = followClientPreset();
    const manifest = () => (job.value.kept.exportFormats as { manifest: boolean }).manifest;
    const settled = () => new Promise<void>((r) => queueMicrotask(r));
    updateJob((j) => ({ ...j, client: 'Zolv Media' }));
    await settled();
    expect(manifest()).toBe(true);
    updateJob((j) => ({ ...j, client: 'Someone new' }));
    await settled();
    expect(manifest()).toBe(true);
    updateJob((j) => ({ ...j, client: 'Plain' }));
    await settled();
    expect(manifest()).toBe(false);
    stop();
  });
});
