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

describe('writing the keyword store', () => {
  it('waits 800 ms after the last change, and writes an emptied store once so cleared tags stay cleared', async () => {
    const { vi } = await import('vitest');
    const { signal } = await import('@preact/signals');
    const { useTransport } = await import('../bridge');
    const { windowTransport } = await import('../bridge/transport');
    const { newJob } = await import('../core/job');
    const { setJob, updateJob } = await import('../core/state');
    const store = await import('./keywordStore');
    const writes: string[] = [];
    const onDisk = JSON.stringify({ tags: { '/a.jpg': tag(['old']) } });
    useTransport(
      windowTransport(
        {
          postMessage: async (text: string) => {
            const m = JSON.parse(text) as { cmd: string; args: { contents?: string } };
            if (m.cmd === 'file_exists') return JSON.stringify({ ok: true });
            if (m.cmd === 'read_text_file') return JSON.stringify({ ok: onDisk });
            if (m.cmd === 'write_text_file') writes.push(m.args.contents!);
            return JSON.stringify({ ok: null });
          },
        },
        'main',
      ),
    );
    vi.useFakeTimers();
    try {
      store.resetKeywordStore();
      setJob({ ...newJob(), folders: ['/a'], previewsFolder: '/p', files: [file('/a.jpg')] });
      const stop = store.followKeywordStore(signal(false), signal(0));
      await vi.waitFor(() => expect(store.keywordStoreFolder.value).toBe('/p'));
      await vi.advanceTimersByTimeAsync(800);
      writes.length = 0;
      // As the keywords step changes a record: on the file and in the store.
      const setTag = (t: ReturnType<typeof tag> | null) => {
        updateJob((j) => ({ ...j, files: j.files.map((f) => ({ ...f, tag: t })) }));
        store.keywordStore.value = { ...store.keywordStore.value, tags: t ? { '/a.jpg': t } : {} };
      };
      setTag(tag(['lion']));
      await vi.advanceTimersByTimeAsync(500);
      setTag(tag(['lion', 'grass']));
      await vi.advanceTimersByTimeAsync(799);
      expect(writes).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(writes.map((w) => JSON.parse(w).tags['/a.jpg'].keywords)).toEqual([['lion', 'grass']]);
      // Every tag cleared: the file is written empty once, then left alone.
      setTag(null);
      await vi.advanceTimersByTimeAsync(800);
      expect(writes).toHaveLength(2);
      expect(JSON.parse(writes[1]!).tags).toEqual({});
      store.keywordStore.value = { ...store.keywordStore.value, brief: 'changed' };
      await vi.advanceTimersByTimeAsync(800);
      expect(writes).toHaveLength(2);
      stop();
    } finally {
      vi.useRealTimers();
    }
  });
});
