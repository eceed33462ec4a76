import { describe, expect, it } from 'vitest';
import { file, tag } from '../files/testdata/jobFiles';
import {
  emptyJob,
  jobDocument,
  jobFileText,
  jobPlaces,
  mergeJobDocument,
  newJob,
  openJobDocument,
  withFolders,
  jobName,
  jobPins,
  stepFacts,
  windowTitle,
} from './job';
import { job as jobState, setJob, setWorkspace, workspace } from './state';
import type { Workspace } from './workspace';
import { stepStatus } from './steps';

describe('job name and window title', () => {
  it('uses the reference, else the first folder, else "Job"', () => {
    expect(jobName({ reference: ' Kruger 2024 ', folders: ['/media/card/DCIM'] })).toBe('Kruger 2024');
    expect(jobName({ reference: '', folders: ['/media/cards/Day 1/'] })).toBe('Day 1');
    expect(jobName({ reference: '', folders: [] })).toBe('Job');
  });

  it('stays "Quenwick" until the job has folders', () => {
    expect(windowTitle({ reference: 'Kruger', folders: [] })).toBe('Quenwick');
    expect(windowTitle({ reference: '', folders: ['/shoot/Kruger'] })).toBe('Kruger · Quenwick');
  });
});

describe('step facts', () => {
  it('counts from the files that are not left out', () => {
    const job = {
      ...emptyJob(),
      folders: ['/shoot'],
      cameras: [
        { id: 'a', label: 'A', serial: '', clockOffsetSeconds: null, clockMode: null },
        { id: 'z', label: 'Unused', serial: '', clockOffsetSeconds: null, clockMode: null },
      ],
      tracks: [{ name: 'day.gpx', kind: 'gpx', points: 10 }],
      files: [
        file({ name: '1', position: { lat: 0, lon: 0, source: 'camera' }, preview: '/p/1.jpg', tag: tag({ approved: true, written: true }) }),
        file({ name: '2', position: { lat: 0, lon: 0, source: 'track' }, preview: '/p/2.jpg', tag: tag({ approved: true }) }),
        file({ name: '3', preview: '/p/3.jpg' }),
        file({ name: '4', kind: 'clip' }),
        file({ name: '5' }),
      ],
      leftOut: ['/shoot/DCIM/5'],
    };
    const f = stepFacts(job, { media: { stills: true, video: true }, geminiWanted: false, keySaved: false, previewsRunning: null, photoTrack: false });
    expect(f).toMatchObject({
      files: 4,
      stills: 3,
      clips: 1,
      camerasUnset: 1,
      filesWithGps: 1,
      filesUnplaced: 2,
      positionsWaiting: 1,
      stillsWithGps: 1,
      previewsMade: 3,
      previewsWanted: 4,
      tagged: 2,
      approved: 2,
      previewsUntagged: 1,
      approvedStills: 2,
      approvedUnsaved: 1,
      keywordsSaved: 1,
    });
    expect(stepStatus(0, f).text).toBe('4 files · track added');
    expect(stepStatus(3, f)).toEqual({ state: 'partial', text: '1 ready to save' });
  });
});

describe('opening a job file', () => {
  const open = (extra: Record<string, unknown>) => {
    const doc = jobDocument(JSON.stringify({ version: 1, folders: ['/shoot/a'], ...extra }));
    if (!doc) throw new Error('refused');
    return openJobDocument(doc, newJob());
  };

  it.each([
    ['version 2', '{"version":2,"folders":["/a"]}'],
    ['no folders', '{"version":1}'],
    ['folders not a list', '{"version":1,"folders":"/a"}'],
    ['not JSON', '{"version":1,'],
    ['not an object', '[1]'],
  ])('refuses a file with %s', (_, text) => {
    expect(jobDocument(text)).toBeNull();
  });

  it.each([
    [{ step: 12 }, 8],
    [{ step: -3 }, 0],
    [{ step: 4.7 }, 4],
    [{ step: 'x' }, 0],
    [{}, 0],
  ])('opens %j at step %i', (extra, step) => {
    expect(open(extra).step).toBe(step);
  });

  it('opens absent keys with their defaults and mends a wrong keyword mode', () => {
    const { job } = open({ keywordMode: 'REPLACE' });
    expect(job.setupClosed).toBe(true);
    expect(job.kept.keywordMode).toBe('keep');
    expect(job.kept.maxGapMin).toBe(30);
    expect(job.kept.protection).toEqual({ on: true, words: ['rhino', 'rhinoceros', 'pangolin', 'den', 'nest', 'roost', 'burrow'], mode: 'round', inFiles: true });
    expect(open({ keywordMode: 'replace', setupDone: false }).job).toMatchObject({ setupClosed: false, kept: { keywordMode: 'replace' } });
    expect(newJob().setupClosed).toBe(false);
  });

  it('lays the file\'s people and export choices over the defaults', () => {
    const { job } = open({ people: { on: true }, exportFormats: { xmp: true, avid: false } });
    expect(job.kept.people).toEqual({ on: true, faces: [], groups: [], notIn: {}, nameKeywords: true });
    expect(job.kept.exportFormats).toEqual({ shotLog: true, resolve: true, fcp: true, avid: false, premiere: true, xmp: true, manifest: false });
  });

  it('writes the keys in order with one space of indentation, and reads them back the same', () => {
    const job = { ...withFolders(newJob(), ['/shoot/a', '/shoot/b', '/shoot/a']), reference: 'Kruger', stepsDone: [2, 0] };
    const text = jobFileText(job, 3, new Date(Date.UTC(2024, 4, 1, 9, 30, 0, 5)));
    const doc = JSON.parse(text);
    expect(text.startsWith('{\n "version": 1,\n "savedAt": "2024-05-01T09:30:00.005Z",\n "folders": [\n  "/shoot/a",')).toBe(true);
    expect(Object.keys(doc).slice(0, 6)).toEqual(['version', 'savedAt', 'folders', 'tracks', 'usePhotoTrack', 'nativeGps']);
    expect(Object.keys(doc).slice(-3)).toEqual(['people', 'done', 'step']);
    expect(doc).toMatchObject({ folders: ['/shoot/a', '/shoot/b'], job: 'Kruger', done: [0, 2], step: 3, setupDone: false });
    expect('edits' in doc || 'workspace' in doc).toBe(false);
    const again = openJobDocument(jobDocument(text)!, newJob());
    expect(jobFileText(again.job, again.step, new Date(Date.UTC(2024, 4, 1, 9, 30, 0, 5)))).toBe(text);
  });

  it('counts the file\'s pins for the rail, the fast track and diagnostics, skipping one without a position', () => {
    const { job } = open({ pins: [{ id: 'p1', name: 'Dam hide', lat: -24.6, lon: 31.6, paths: ['/shoot/a/1.jpg'] }, { id: 'p2', name: 'No place' }] });
    expect(jobPins(job)).toEqual([{ id: 'p1', name: 'Dam hide', lat: -24.6, lon: 31.6, paths: ['/shoot/a/1.jpg'] }]);
    expect(stepFacts(job, { media: { stills: true, video: false }, geminiWanted: false, keySaved: false, previewsRunning: null, photoTrack: false }).pins).toBe(1);
  });

  it('opens the job\'s own workspace and writes a changed one back; none is left out of the file', () => {
    const ws: Workspace = { media: 'video', parts: { location: false, credits: true, keywords: true }, features: { pick: true } };
    const { job } = open({ workspace: ws });
    setJob(job);
    expect(workspace.value).toEqual(ws);
    setWorkspace({ ...ws, features: { pick: false, logs: true } });
    const doc = JSON.parse(jobFileText(jobState.value, 0, new Date()));
    expect(doc.workspace).toEqual({ ...ws, features: { pick: false, logs: true } });
    setJob(open({ workspace: { media: 'tape', parts: { credits: 'no' }, features: { pick: 1, logs: false } } }).job);
    expect(workspace.value).toEqual({ media: 'auto', parts: { location: true, credits: true, keywords: true }, features: { logs: false } });
    setWorkspace(null);
    expect(workspace.value).toBeNull();
    expect('workspace' in JSON.parse(jobFileText(jobState.value, 0, new Date()))).toBe(false);
    setJob(open({}).job);
    expect(workspace.value).toBeNull();
  });

  it('keeps the first folder\'s job file and falls back beside the folder without a work folder', () => {
    expect(jobPlaces('/shoot/a', '/home/u/Pictures/Quenwick/a', false)).toEqual({
      jobFile: '/home/u/Pictures/Quenwick/a/quenwick-job.json',
      previews: '/home/u/Pictures/Quenwick/a/previews',
      exports: '/home/u/Pictures/Quenwick/a/exports',
    });
    expect(jobPlaces('/shoot/a', null, true)).toEqual({
      jobFile: '/shoot/a/Quenwick exports/quenwick-job.json',
      previews: '/shoot/a/Quenwick previews',
      exports: '/shoot/a/Quenwick/exports',
    });
  });
});

describe('merging a job file', () => {
  const current = () => {
    const base = openJobDocument(
      jobDocument(
        JSON.stringify({
          version: 1,
          folders: ['/a'],
          clocks: { cam1: { offset: 10 } },
          pins: [{ id: 'p1', name: 'Camp' }],
          crew: [{ name: 'Ann', role: 'Sound' }],
          fieldTakes: [{ id: 't1', t: 50, name: 'old' }, { id: 't2', t: 10, name: 'keep' }],
          fieldLogs: [{ t: 1, kind: 'good' }],
          people: { on: false, faces: [{ id: 'f1' }], notIn: { f1: ['/a/1.jpg'] } },
          excluded: ['/a/x.jpg'],
        }),
      )!,
      newJob(),
    ).job;
    return base;
  };
  const other = {
    version: 1,
    folders: ['/a', '/b'],
    job: 'Other name',
    clocks: { cam1: { offset: 99 }, cam2: { offset: 5 } },
    pins: [{ id: 'p1', name: 'Other camp' }, { id: 'p2', name: 'Hide' }],
    crew: [{ name: 'Ann', role: 'Other' }, { name: 'Ben', role: 'Assistant' }],
    fieldTakes: [{ id: 't1', t: 30, name: 'new' }, { id: 't3', t: 20, name: 'added' }],
    fieldLogs: [{ t: 1, kind: 'good' }, { t: 2, kind: 'note' }],
    people: { on: true, faces: [{ id: 'f1' }, { id: 'f2' }], notIn: { f1: ['/b/2.jpg', '/a/1.jpg'] } },
    excluded: ['/b/y.jpg'],
    picks: { '/b/1.jpg': 3 },
    tracks: [{ path: '/t/day.gpx', kind: 'gpx' }],
    step: 7,
    done: [1, 2],
  };

  it('keeps the current job on conflicts and adds what is new', () => {
    const { job, newFolders, counts } = mergeJobDocument(current(), other);
    expect(newFolders).toEqual(['/b']);
    expect(job.folders).toEqual(['/a', '/b']);
    expect(job.reference).toBe('Other name');
    expect(job.kept.clocks).toEqual({ cam1: { offset: 10 }, cam2: { offset: 5 } });
    expect(job.kept.pins).toEqual([{ id: 'p1', name: 'Camp' }, { id: 'p2', name: 'Hide' }]);
    expect(job.kept.crew).toEqual([{ name: 'Ann', role: 'Sound' }, { name: 'Ben', role: 'Assistant' }]);
    expect(job.kept.fieldLogs).toEqual([{ t: 1, kind: 'good' }, { t: 2, kind: 'note' }]);
    expect(job.leftOut).toEqual(['/a/x.jpg', '/b/y.jpg']);
    expect(job.kept.people).toMatchObject({ on: true, faces: [{ id: 'f1' }, { id: 'f2' }], notIn: { f1: ['/a/1.jpg', '/b/2.jpg'] } });
    expect(counts).toEqual({ tracks: 1, pins: 2, stars: 1, touchUps: 0 });
    expect(job.stepsDone).toEqual([]);
  });

  it('replaces releases and takes by id and sorts them by time', () => {
    const { job } = mergeJobDocument(current(), other);
    expect((job.kept.fieldTakes as { name: string }[]).map((t) => t.name)).toEqual(['keep', 'added', 'new']);
  });

  it('leaves a named job and client alone', () => {
    const named = { ...current(), reference: 'Mine', client: 'Acme' };
    expect(mergeJobDocument(named, { ...other, client: 'Theirs' }).job).toMatchObject({ reference: 'Mine', client: 'Acme' });
  });
});
