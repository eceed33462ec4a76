import { describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { newJob, type Job, type JobFile } from '../core/job';
import { keywordRecord, recordsOf, withRecords } from './keywordStore';
import { metaItems, pairs, refreshPairs, stillsToSave } from './writeKeywords';

const still = (path: string, keywordsInFile: string[] = []): JobFile => ({
  path, name: path.slice(path.lastIndexOf('/') + 1), kind: 'still', captured: '2024:05:01 09:30:00', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile, speechSummary: '', preview: '', hasSound: false, transcript: '',
});

function jobWith(files: JobFile[], kept: Record<string, unknown> = {}): Job {
  const j = newJob();
  j.folders = ['/a'];
  j.files = files;
  j.kept = { ...j.kept, ...kept };
  return j;
}

const rec = (v: Record<string, unknown>) => keywordRecord({ keywords: [], rating: 0, ...v })!;

describe('stills to save', () => {
  const records = new Map([
    ['/a/1.ARW', rec({ keywords: ['lion'], approved: true })],
    ['/a/2.ARW', rec({ keywords: ['tree'], approved: true, written: true })],
    ['/a/3.ARW', rec({ approved: false, rating: 4, ratingSaved: 0 })],
    ['/a/4.ARW', rec({ approved: false, rating: 2, ratingSaved: 2 })],
    ['/a/5.ARW', rec({ approved: true, error: 'The service answered 429.' })],
  ]);
  const files = ['/a/1.ARW', '/a/1.JPG', '/a/2.ARW', '/a/3.ARW', '/a/4.ARW', '/a/5.ARW'].map((p) => still(p, p === '/a/2.ARW' ? ['tree'] : []));

  it('approved and unsaved, or not approved with changed stars; the paired JPEG goes with its RAW', () => {
    const todo = stillsToSave(jobWith(files), records, [{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }]);
    expect(todo.map((k) => [k.still.path, k.starsOnly, k.paired?.path ?? null])).toEqual([
      ['/a/1.ARW', false, '/a/1.JPG'],
      ['/a/3.ARW', true, null],
    ]);
  });

  it('a saved still is due again when the people named in it changed', () => {
    const kept = { people: { on: true, faces: [{ id: 'f', path: '/a/2.ARW' }], groups: [{ name: 'Ann', faces: ['f'] }], nameKeywords: true } };
    const todo = stillsToSave(jobWith(files, kept), records, [], ['/a/2.ARW']);
    expect(todo.map((k) => [k.still.path, k.people])).toEqual([['/a/2.ARW', ['Ann']]]);
    // Ann goes in as a person and as a keyword.
    const { items } = metaItems(todo[0]!, jobWith(files, kept), (p) => p);
    expect([items[0]!.keywords, items[0]!.peopleAdd]).toEqual([['Ann'], ['Ann']]);
  });
});

describe('the RAW and JPEG pairs', () => {
  it("are asked for with each still's body serial, a split camera's parts included", async () => {
    const asked: unknown[] = [];
    const answer = (m: BridgeMessage) => {
      asked.push(m.args.items);
      return JSON.stringify({ ok: [{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }] });
    };
    useTransport(windowTransport({ postMessage: async (text: string) => answer(JSON.parse(text) as BridgeMessage) }, 'main'));
    const j = jobWith([still('/a/1.ARW'), { ...still('/a/2.ARW'), camera: 'c @2024-05-02' }, { ...still('/a/3.JPG'), camera: 'other' }]);
    j.cameras = [
      { id: 'c', label: 'SONY ILCE-7M4 (body 4455)', serial: '4455', clockOffsetSeconds: null, clockMode: null },
      { id: 'c @2024-05-02', label: 'SONY ILCE-7M4 (body 4455), from 2 May', serial: '4455', clockOffsetSeconds: null, clockMode: null },
    ];
    await refreshPairs(j);
    expect(asked).toEqual([
      [
        { path: '/a/1.ARW', serial: '4455', captured: '2024:05:01 09:30:00' },
        { path: '/a/2.ARW', serial: '4455', captured: '2024:05:01 09:30:00' },
        { path: '/a/3.JPG', serial: '', captured: '2024:05:01 09:30:00' },
      ],
    ]);
    expect(pairs.value).toEqual([{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }]);
  });
});

describe('write items', () => {
  it('a not-approved still writes its stars only, into its sidecar and its paired JPEG', () => {
    const files = [still('/a/3.ARW', ['old']), still('/a/3.JPG')];
    const [k] = stillsToSave(jobWith(files), new Map([['/a/3.ARW', rec({ rating: 4 })]]), [{ raw: '/a/3.ARW', jpeg: '/a/3.JPG' }]);
    const { items } = metaItems(k!, jobWith(files), (p) => p.replace('.ARW', '.xmp'));
    expect(items).toEqual([
      { path: '/a/3.xmp', keywords: [], remove: [], caption: null, rating: 4, headline: null, peopleAdd: [], peopleRemove: [] },
      { path: '/a/3.JPG', keywords: [], remove: [], caption: null, rating: 4, headline: null, peopleAdd: [], peopleRemove: [] },
    ]);
  });

  it("the paired JPEG's plan is worked out against its own keywords", () => {
    const files = [still('/a/1.ARW', ['Lion']), still('/a/1.JPG', ['Bush'])];
    const j = jobWith(files, { keywordMode: 'replace', captionDateline: true });
    const r = rec({ keywords: ['Lion', 'Sky'], approved: true, caption: 'Herd', headline: 'H' });
    const [k] = stillsToSave(j, new Map([['/a/1.ARW', r]]), [{ raw: '/a/1.ARW', jpeg: '/a/1.JPG' }]);
    const { items, ownedAfter } = metaItems(k!, j, (p) => p);
    expect(items.map((i) => [i.path, i.keywords, i.remove])).toEqual([
      ['/a/1.ARW', ['Sky'], []],
      ['/a/1.JPG', ['Lion', 'Sky'], ['Bush']],
    ]);
    expect(items[0]!.caption).toBe('1 May 2024. Herd');
    expect(ownedAfter).toEqual(['Sky']);
  });
});

describe('the keyword store', () => {
  it('keeps the fields of a record it does not know', () => {
    const doc = { brief: 'Kruger', tags: { '/a/1.ARW': { keywords: ['lion'], approved: true, model: 'x' } }, extra: 1 };
    const next = withRecords(doc, new Map([['/a/1.ARW', { written: true, writtenKeywords: ['lion'] }]]));
    expect(recordsOf(next).get('/a/1.ARW')).toMatchObject({ written: true, writtenKeywords: ['lion'] });
    expect((next.tags as Record<string, Record<string, unknown>>)['/a/1.ARW']!.model).toBe('x');
    const cleared = withRecords(next, new Map([['/a/1.ARW', { written: false, writtenKeywords: undefined }]]));
    expect('writtenKeywords' in (cleared.tags as Record<string, Record<string, unknown>>)['/a/1.ARW']!).toBe(false);
  });
});
