import { describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import type { FileProblem } from '../bridge/commands';
import { windowTransport } from '../bridge/transport';
import { newJob, type Job, type JobFile } from '../core/job';
import { keywordRecord, type KeywordRecord } from './keywordStore';
import { writeStills } from './prepare';
import { starsToSave } from './saveStars';
import { livePairs } from './writeKeywords';

const still = (path: string): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
});

function jobWith(paths: string[], kept: Record<string, unknown>): Job {
  const j = newJob();
  j.folders = ['/a'];
  j.files = paths.map(still);
  j.kept = { ...j.kept, ...kept };
  return j;
}

const rec = (v: Record<string, unknown>) => keywordRecord({ keywords: [], ...v })!;

describe('the stars waiting to be saved', () => {
  it.each<[string, Record<string, KeywordRecord>, Record<string, unknown>, number | null]>([
    ['picked, never saved', {}, { picks: { '/a/1.ARW': 4 } }, 4],
    ['picked and saved alike', {}, { picks: { '/a/1.ARW': 4 }, picksSaved: { '/a/1.ARW': 4 } }, null],
    ['stars taken away after saving', {}, { picksSaved: { '/a/1.ARW': 3 } }, 0],
    ['a rejected frame with saved stars is saved as none', {}, { picks: { '/a/1.ARW': 3 }, picksSaved: { '/a/1.ARW': 3 }, rejects: ['/a/1.ARW'] }, 0],
    ["the record's rating before the picks", { '/a/1.ARW': rec({ rating: 2 }) }, { picks: { '/a/1.ARW': 5 } }, 2],
    ["the record's saved rating before the saved picks", { '/a/1.ARW': rec({ rating: 2, ratingSaved: 2 }) }, { picksSaved: { '/a/1.ARW': 5 } }, null],
    ['a record without a rating leaves the picks', { '/a/1.ARW': rec({ rating: 0 }) }, { picks: { '/a/1.ARW': 1 } }, 1],
  ])('%s', (_, records, kept, rating) => {
    const todo = starsToSave(jobWith(['/a/1.ARW'], kept), new Map(Object.entries(records)), []);
    expect(todo.map((k) => k.rating)).toEqual(rating === null ? [] : [rating]);
  });

  it('the JPEG twin goes with its RAW, never on its own; clips and left-out stills never', () => {
    const j = jobWith(['/a/1.ARW', '/a/1.JPG', '/a/2.ARW'], { picks: { '/a/1.ARW': 4, '/a/1.JPG': 4, '/a/2.ARW': 2 } });
    j.leftOut = ['/a/2.ARW'];
    const todo = starsToSave(j, new Map(), [{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }]);
    expect(todo.map((k) => [k.still.path, k.paired?.path ?? null, k.rating])).toEqual([['/a/1.ARW', '/a/1.JPG', 4]]);
  });
});

describe('the RAW and JPEG pairs', () => {
  it('drop a pair when either file was rejected in the picker', () => {
    const found = [{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }, { raw: '/a/2.ARW', jpeg: '/a/2.JPG' }, { raw: '/a/3.ARW', jpeg: '/a/3.JPG' }];
    expect(livePairs(found, new Set(['/a/1.ARW', '/a/3.JPG']))).toEqual([{ raw: '/a/2.ARW', jpeg: '/a/2.JPG' }]);
    expect(livePairs(found, new Set())).toEqual(found);
  });
});

describe('one batch of stills written', () => {
  const answering = (answer: unknown) =>
    useTransport(windowTransport({ postMessage: async () => JSON.stringify(answer instanceof Error ? { err: answer.message } : { ok: answer }) }, 'main'));
  const stills = [{ path: '/a/1.ARW', paired: '/a/1.JPG' }, { path: '/a/2.ARW', paired: null }];
  const sidecar = { to: (p: string) => p.replace('.ARW', '.xmp'), back: (p: FileProblem) => ({ ...p, path: p.path.replace('.xmp', '.ARW') }), failed: [], skip: new Set<string>() };

  it.each<[string, unknown, string[], string[]]>([
    ["a paired JPEG's failure is its RAW file's", { ok: false, failed: [{ path: '/a/1.JPG', message: 'Read-only' }] }, ['/a/1.ARW'], ['/a/1.ARW: Read-only']],
    ['a sidecar failure is routed back to its still', { ok: false, failed: [{ path: '/a/2.xmp', message: 'No space' }] }, ['/a/2.ARW'], ['/a/2.ARW: No space']],
    ['a refusal naming no file fails the whole batch', { ok: false, failed: [], stderr: ' ' }, ['/a/1.ARW', '/a/2.ARW'], ["/a/1.ARW: ExifTool couldn't save the stars.", "/a/2.ARW: ExifTool couldn't save the stars."]],
    ['a command that failed fails the whole batch with its text', new Error('ExifTool wasn’t found.'), ['/a/1.ARW', '/a/2.ARW'], ['/a/1.ARW: ExifTool wasn’t found.', '/a/2.ARW: ExifTool wasn’t found.']],
    ['a batch that went in fails nothing', { ok: true, failed: [] }, [], []],
  ])('%s', async (_, answer, failedStills, recorded) => {
    answering(answer);
    const failed: FileProblem[] = [];
    const here = await writeStills([], stills, sidecar, failed, "ExifTool couldn't save the stars.");
    expect([...here]).toEqual(failedStills);
    expect(failed.map((f) => `${f.path}: ${f.message}`)).toEqual(recorded);
  });
});
