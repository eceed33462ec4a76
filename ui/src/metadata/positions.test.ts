import { describe, expect, it } from 'vitest';
import { newJob, stepFacts, type Job, type JobFile } from '../core/job';
import { stepStatus } from '../core/steps';
import { libraryJob } from '../jobs/library';
import { filesFromScan } from '../jobs/scan';
import type { ClipRecord, PhotoRecord } from '../bridge/commands';
import { emptyCredits } from './credits';
import { settleJob } from './jobFacts';
import { clipTrack, jobHasTrack, pendingStills, photoTrack, positionSources, trackPlace, withPositions } from './positions';
import { gpsCount, gpsPlan, nothingToSave, stillsToPlace } from './writeGps';

const record = (name: string, captured: string, over: Partial<PhotoRecord> = {}): PhotoRecord => ({
  path: `/shoot/${name}`,
  fileName: name,
  make: 'Canon',
  model: 'Canon EOS R5',
  serial: '1',
  captured,
  tzOffset: '+02:00',
  lat: null,
  lon: null,
  keywords: [],
  caption: null,
  hasBackup: false,
  sidecar: null,
  ...over,
});

// A day's track from 08:00 to 08:20 UTC, one point every ten minutes, heading north.
const track = [0, 600, 1200].map((s, i) => ({ t: Date.UTC(2024, 4, 1, 8, 0, 0) / 1000 + s, lat: -24.5 + i * 0.01, lon: 31.5 }));
const points = new Map([['/t/day.gpx', track]]);

function job(records: PhotoRecord[], kept: Record<string, unknown> = {}): Job {
  const scan = filesFromScan(records);
  const j = newJob();
  return {
    ...j,
    folders: ['/shoot'],
    ...scan,
    tracks: [{ name: 'day.gpx', kind: 'gpx', points: 3, path: '/t/day.gpx' }],
    kept: { ...j.kept, tracks: [{ path: '/t/day.gpx', kind: 'gpx' }], ...kept },
  };
}

const settled = (j: Job) => settleJob(j, points, emptyCredits());
const at = (j: Job, name: string) => j.files.find((f) => f.name === name)!;

describe("each file's position", () => {
  it('is its own, else its pin, else its place on the track through its clock; nothing outside the track or without a clock', () => {
    const j = settled(
      job(
        [
          record('own.jpg', '2024:05:01 10:05:00', { lat: 1, lon: 2 }),
          record('pinned.jpg', '2024:05:01 10:05:00'),
          record('track.jpg', '2024:05:01 10:05:00'),
          record('late.jpg', '2024:05:01 15:00:00'),
          record('noclock.jpg', '2024:05:01 10:05:00', { make: 'Sony', model: 'A1', tzOffset: null }),
        ],
        { pins: [{ id: 'p', name: 'Dam hide', lat: -24.6, lon: 31.6, paths: ['/shoot/pinned.jpg', '/shoot/own.jpg'] }] },
      ),
    );
    expect(at(j, 'own.jpg').position).toEqual({ lat: 1, lon: 2, source: 'camera' });
    expect(at(j, 'pinned.jpg').position).toEqual({ lat: -24.6, lon: 31.6, source: 'pin', pinName: 'Dam hide' });
    // 10:05 on a +02:00 camera is 08:05 UTC: half way between the first two points.
    expect(at(j, 'track.jpg').position).toMatchObject({ lon: 31.5, source: 'track' });
    expect(at(j, 'track.jpg').position!.lat).toBeCloseTo(-24.495, 9);
    expect(at(j, 'late.jpg').position).toBeNull();
    expect(at(j, 'noclock.jpg').position).toBeNull();
    // Once saved, a pinned still keeps its pin's name (the library and the dateline name it); the camera's own never takes one.
    const saved = settled({ ...j, files: j.files.map((f) => (f.name === 'pinned.jpg' ? { ...f, position: { lat: -24.6, lon: 31.6, source: 'saved' as const } } : f)) });
    expect(at(saved, 'pinned.jpg').position).toEqual({ lat: -24.6, lon: 31.6, source: 'saved', pinName: 'Dam hide' });
    expect(at(saved, 'own.jpg').position?.pinName).toBeUndefined();
    // Settled once, settling again changes nothing; a pin taken away takes its position with it.
    expect(settled(j)).toBe(j);
    const unpinned = settled({ ...j, kept: { ...j.kept, pins: [] } });
    expect(at(unpinned, 'pinned.jpg').position?.source).toBe('track');
  });

  it('every reader counts the same stills: the rail, step 3, "Save everything" and the library', () => {
    const j = settled(
      job([record('a.jpg', '2024:05:01 10:05:00'), record('b.jpg', '2024:05:01 10:15:00'), record('c.jpg', '2024:05:01 15:00:00')], {
        namedPlaces: [{ id: 'n', name: 'Sabi Sand', polygon: [[-25, 31], [-25, 32], [-24, 32], [-24, 31]] }],
      }),
    );
    const facts = stepFacts(j, { media: { stills: true, video: false }, geminiWanted: false, keySaved: false, previewsRunning: null, photoTrack: false });
    expect(stepStatus(2, facts)).toEqual({ state: 'partial', text: '1 with no position' });
    expect(stepStatus(3, facts)).toEqual({ state: 'todo', text: '2 ready to save' });
    expect(stepStatus(4, facts)).toEqual({ state: 'todo', text: '2 with places, not written' });
    expect(pendingStills(j).map((f) => f.name)).toEqual(['a.jpg', 'b.jpg']);
    const plan = gpsPlan(j);
    // The button asks ExifTool for every still of a camera with a clock; two of them are expected to match.
    expect(gpsCount(plan, true)).toBe(3);
    expect(stillsToPlace(j, plan, positionSources(j, points, emptyCredits()))).toBe(2);
    const sent = libraryJob(j, '/w/quenwick-job.json')!;
    expect(sent.files.map((f) => [f.fileName, f.estate, f.lat])).toEqual([
      ['a.jpg', 'Sabi Sand', null],
      ['b.jpg', 'Sabi Sand', null],
      ['c.jpg', '', null],
    ]);
  });
});

describe('the tracks that place a still', () => {
  const carried = (over: Record<string, unknown> = {}) =>
    job([record('ann.jpg', '2024:05:01 10:05:00', { serial: 'A' }), record('ben.jpg', '2024:05:01 10:05:00', { serial: 'B' })], {
      tracks: [{ path: '/t/day.gpx', kind: 'gpx' }, { path: '/t/ann.gpx', kind: 'gpx', carriedBy: ' Ann  Lee ' }],
      cameraCredit: { 'Canon Canon EOS R5 #A': 'ann lee', 'Canon Canon EOS R5 #B': 'Ben' },
      ...over,
    });
  const annPoints = new Map([...points, ['/t/ann.gpx', [{ t: Date.UTC(2024, 4, 1, 8, 5, 0) / 1000, lat: 10, lon: 20 }]]]);

  it("are the photographer's own when they cover its time, else the shared ones", () => {
    const j = settleJob(carried(), annPoints, emptyCredits());
    const s = positionSources(j, annPoints, emptyCredits());
    expect(trackPlace(at(j, 'ann.jpg'), j, s)).toEqual({ carrier: 'ann lee', at: { lat: 10, lon: 20 } });
    expect(at(j, 'ann.jpg').position).toEqual({ lat: 10, lon: 20, source: 'track' });
    expect(trackPlace(at(j, 'ben.jpg'), j, s)).toMatchObject({ carrier: '', at: { lon: 31.5 } });
    // Ann's track holds one point, 35 minutes before this still: the shared track's last point, 20 minutes off, places it.
    const late = { ...at(j, 'ann.jpg'), captured: '2024:05:01 10:40:00' };
    expect(trackPlace(late, j, s)).toEqual({ carrier: '', at: { lat: -24.48, lon: 31.5 } });
  });

  it("include the cameras' own positions as a shared track, timed in UTC, unless the job turns it off", () => {
    const phone = record('phone.jpg', '2024:05:01 14:00:00', { make: 'Apple', model: 'iPhone', serial: '', tzOffset: '+02:00', lat: -20, lon: 30 });
    const dslr = record('dslr.jpg', '2024:05:01 14:01:00');
    const base = { ...job([phone, dslr], { nativeGps: [['/shoot/phone.jpg', { lat: -20, lon: 30 }], ['/shoot/phone.jpg', { lat: 0, lon: 0 }]] }), tracks: [] };
    expect(photoTrack(base)).toEqual([{ lat: -20, lon: 30, t: Date.UTC(2024, 4, 1, 12, 0, 0) }]);
    const j = settled(base);
    expect(at(j, 'dslr.jpg').position).toEqual({ lat: -20, lon: 30, source: 'track' });
    const off = settled({ ...base, kept: { ...base.kept, usePhotoTrack: false } });
    expect(at(off, 'dslr.jpg').position).toBeNull();
    expect(withPositions(off, positionSources(off, new Map(), emptyCredits()))).toBe(off);
  });
});

describe('the GPS step with nothing to place', () => {
  it('says which of its reasons holds: every still has GPS, or no clock is set, or there is no track', () => {
    const j = settled(job([record('own.jpg', '2024:05:01 10:05:00', { lat: 1, lon: 2 })]));
    expect(gpsCount(gpsPlan(j), true)).toBe(0);
    expect(pendingStills(j)).toEqual([] as JobFile[]);
    expect(nothingToSave(gpsPlan(j), true)).toBe('Nothing to save: every file already has GPS.');
    const noClock = settled(job([record('a.jpg', '2024:05:01 10:05:00', { tzOffset: null })]));
    expect(gpsCount(gpsPlan(noClock), true)).toBe(0);
    expect(nothingToSave(gpsPlan(noClock), true)).toBe("Nothing to save: the camera clocks aren't set.");
    expect(nothingToSave(gpsPlan(noClock), false)).toBe('Nothing to save: add a track, or pin files on the map.');
  });
});

function droneClip(path: string, camera: string, srtTrack: [string, number, number][], tz: number | null): JobFile {
  return {
    path, name: path, kind: 'clip', captured: srtTrack[0]?.[0] ?? '', tzOffsetMinutes: tz, camera, position: null, place: null,
    tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
    clip: { srtTrack } as ClipRecord,
  };
}

describe("the drone clips' flight paths among the GPS points", () => {
  const cam = (id: string, offset: number | null) => ({ id, label: id, serial: '', clockOffsetSeconds: offset, clockMode: null });
  const job: Job = {
    ...newJob(),
    cameras: [cam('set', -3600), cam('unset', null)],
    files: [
      droneClip('/d/A.MP4', 'set', [['2023:05:06 12:00:00', 22.5, 113.9], ['2023:05:06 12:00:10', 22.6, 114]], null),
      droneClip('/d/B.MP4', 'unset', [['2023:05:06 12:00:05', 1, 2]], 480),
      droneClip('/d/C.MP4', 'unset', [['2023:05:06 12:00:05', 3, 4]], null),
    ],
  };

  it('time each point on its clip clock, by its zone or its camera offset, and leave out clips of unknown clock', () => {
    const t = (hms: string) => Date.parse(`2023-05-06T${hms}Z`);
    expect(clipTrack(job)).toEqual([
      { lat: 1, lon: 2, t: t('04:00:05') },
      { lat: 22.5, lon: 113.9, t: t('11:00:00') },
      { lat: 22.6, lon: 114, t: t('11:00:10') },
    ]);
    // They count among the cameras' own positions, and so make a track of their own.
    expect(photoTrack(job)).toEqual(clipTrack(job));
    expect(jobHasTrack(job)).toBe(true);
    expect(jobHasTrack({ ...job, kept: { ...job.kept, usePhotoTrack: false } })).toBe(false);
    expect(clipTrack({ ...job, leftOut: ['/d/A.MP4', '/d/B.MP4'] })).toEqual([]);
  });
});
