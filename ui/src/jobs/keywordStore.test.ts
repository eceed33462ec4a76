import { describe, expect, it } from 'vitest';
import { emptyStore, filesWithStore, mergeOtherStore, mergeStoreText, storeText, storeWithJob } from './keywordStore';
import type { JobFile } from '../core/job';

const tag = (keywords: string[]) => ({ keywords, caption: '', headline: '', rating: 3, approved: true, written: false, error: '' });
const file = (path: string, over: Partial<JobFile> = {}): JobFile => ({
  path, name: path.slice(1), kind: 'still', captured: '', tzOffsetMinutes: null, camera: 'c', position: null, place: null, tag: null,
  keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '', ...over,
});

describe('the keyword store', () => {
  it('loads under memory: the entries in memory win, the texts come from the file, a prompt without a source is "edited"', () => {
    const memory = { ...emptyStore(), tags: { '/a.jpg': tag(['lion']) } };
    const file = JSON.stringify({ tags: { '/a.jpg': tag(['old']), '/b.jpg': tag(['zebra']) }, previews: { '/b.jpg': { path: '/p/b.jpg' } }, brief: 'Safari', prompt: 'Name the animals' });
    const merged = mergeStoreText(memory, file)!;
    expect(merged.tags).toEqual({ '/a.jpg': tag(['lion']), '/b.jpg': tag(['zebra']) });
    expect([merged.brief, merged.prompt, merged.promptFrom]).toEqual(['Safari', 'Name the animals', 'edited']);
    expect(mergeStoreText(memory, 'not json')).toBeNull();
    expect(mergeStoreText(memory, JSON.stringify({ prompt: '  ', promptFrom: 'nature' }))!.promptFrom).toBe('general');
  });

  it('merging another job keeps the current brief, and takes the other one only when the current is empty', () => {
    const other = JSON.stringify({ tags: { '/b.jpg': tag(['zebra']) }, brief: 'Their brief', prompt: 'Theirs' });
    expect(mergeOtherStore({ ...emptyStore(), brief: 'Ours', prompt: 'Mine' }, other)).toMatchObject({ brief: 'Ours', prompt: 'Mine', tags: { '/b.jpg': tag(['zebra']) } });
    expect(mergeOtherStore(emptyStore(), other).brief).toBe('Their brief');
  });

  it('is written with its keys in order and two spaces, with the files\' own results, and given back to files that have none', () => {
    const s = storeWithJob(emptyStore(), [file('/a.jpg', { tag: tag(['lion']), preview: '/p/a.jpg' })]);
    const text = storeText(s);
    expect(Object.keys(JSON.parse(text))).toEqual(['tags', 'previews', 'brief', 'prompt', 'promptFrom', 'transcripts']);
    expect(text).toBe(JSON.stringify(JSON.parse(text), null, 2));
    const back = filesWithStore([file('/a.jpg'), file('/c.jpg', { tag: tag(['own']) })], { ...s, tags: { ...s.tags, '/c.jpg': tag(['stored']) } });
    expect(back.map((f) => [f.tag?.keywords, f.preview])).toEqual([
      [['lion'], '/p/a.jpg'],
      [['own'], ''],
    ]);
  });

  it("writes a file's tag over its stored record, so what the saving step keeps there stays", () => {
    const stored = { ...emptyStore(), tags: { '/a.jpg': { ...tag(['old']), writtenKeywords: ['old'], ratingSaved: 3 } } };
    const s = storeWithJob(stored, [file('/a.jpg', { tag: tag(['lion']) })]);
    expect(s.tags['/a.jpg']).toEqual({ ...tag(['lion']), writtenKeywords: ['old'], ratingSaved: 3 });
  });
});
