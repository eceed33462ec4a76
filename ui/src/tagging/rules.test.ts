import { describe, expect, it } from 'vitest';
import type { JobFile } from '../core/job';
import { mergeKeywords, recordAfter } from './merge';
import { frameTimes, fullPrompt, outgoing, promptVersion, reusedKeywords } from './request';
import { isStopText, retagQuestion, runWorkers, stopBanner, History } from './run';
import { sentCsv, sentLogText, sentSummary, SENT_CSV_HEADER, type SentRecord } from './sentLog';
import { effectiveSource, parseKeywordSettings, sourceReady } from './sources';
import { applyVocabulary, singular, vocabularyOf, type Vocabulary } from './vocabulary';


describe('where keywords come from', () => {
  it.each([
    ['auto', false, '3', 'local'],
    ['auto', true, '3', 'gemini'],
    ['auto', false, null, 'gemini'],
    ['both', false, null, 'both'],
    ['local', true, null, 'local'],
    ['gemini', false, '3', 'gemini'],
  ] as const)('%s with a key %s and engine %s is %s', (source, key, engine, want) => {
    expect(effectiveSource(source, key, engine)).toBe(want);
  });

  it('keeps a stored min only strictly between 0 and 1; a file that does not parse gives the defaults', () => {
    expect(parseKeywordSettings('{"source":"both","min":0}')).toEqual({ source: 'both', min: 0.3 });
    expect(parseKeywordSettings('{"source":"local","min":1}')).toEqual({ source: 'local', min: 0.3 });
    expect(parseKeywordSettings('{"source":"cloud","min":0.45}')).toEqual({ source: 'auto', min: 0.45 });
    expect(parseKeywordSettings('{nope')).toEqual({ source: 'auto', min: 0.3 });
  });

  it('is ready when each source in use can run', () => {
    expect(sourceReady('local', false, '', '3')).toBe(true);
    expect(sourceReady('local', true, 'x', null)).toBe(false);
    expect(sourceReady('gemini', true, '  ', null)).toBe(false);
    expect(sourceReady('both', true, 'x', '3')).toBe(true);
    expect(sourceReady('both', true, 'x', null)).toBe(false);
  });
});

describe('merging and the client vocabulary', () => {
  const vocab: Vocabulary = {
    mode: 'strict',
    terms: [
      { preferred: 'African elephant', variants: ['elephants', 'Loxodonta africana'] },
      { preferred: 'church', variants: [] },
    ],
  };

  it("takes a keyword both sources give once, in Gemini's form, Gemini's first", () => {
    expect(mergeKeywords([' Elephant ', 'savanna', ''], ['elephant', 'grass', 'Savanna'], null)).toEqual(['Elephant', 'savanna', 'grass']);
  });

  it('in strict mode drops what the vocabulary lacks, even from Gemini; suggest mode keeps it', () => {
    expect(mergeKeywords(['Elephants', 'sunset', 'Churches'], ['loxodonta  africana'], vocab)).toEqual(['African elephant', 'church']);
    expect(applyVocabulary(['Elephants', 'sunset', 'sunset '], { ...vocab, mode: 'suggest' })).toEqual(['African elephant', 'sunset']);
  });

  it.each([
    ['ladies', 'lady'],
    ['churches', 'church'],
    ['glasses', 'glass'],
    ['bus', 'bus'],
    ['gas', 'gas'],
    ['dogs', 'dog'],
    ['boxes', 'box'],
    ['ties', 'tie'],
  ])('%s is matched as %s', (word, want) => {
    expect(singular(word)).toBe(want);
  });

  it('reads the preset leniently: no terms is no vocabulary', () => {
    expect(vocabularyOf({ name: 'A', vocabulary: { terms: [{ preferred: ' ' }, 3] } })).toBeNull();
    expect(vocabularyOf({ name: 'A', vocabulary: { mode: 'x', terms: [{ preferred: 'lion', variants: ['lions', 7] }] } })).toEqual({
      mode: 'suggest',
      terms: [{ preferred: 'lion', variants: ['lions'] }],
    });
  });

  it("a new record keeps the stars, takes Gemini's caption and headline, and keeps old shots unless frames were sent", () => {
    const old = { keywords: ['x'], caption: 'old', headline: 'Old one', rating: 4, approved: true, written: true, error: '', shots: [{ start: 0, end: 1, text: 'a' }] };
    const r = recordAfter(old, { keywords: ['lion'], caption: 'A lion.', headline: '', shots: [{ start: 1, end: 2, text: 'b' }] }, ['cat'], null, false, 2);
    expect(r).toEqual({ keywords: ['lion', 'cat'], caption: 'A lion.', headline: 'Old one', rating: 4, approved: false, written: false, error: '', shots: old.shots });
    expect(recordAfter(null, null, ['cat'], null, false, 3)).toMatchObject({ caption: '', rating: 3 });
  });
});

describe('what goes with each picture', () => {
  it('adds the reused-keywords line (in two approved results, most used first) and the vocabulary line', () => {
    const reused = reusedKeywords([['lion', 'grass', 'Lion'], ['lion', 'tree'], ['tree', 'lion'], ['grass']]);
    expect(reused).toEqual(['lion', 'grass', 'tree']);
    expect(fullPrompt('Tag it.', reused, { mode: 'suggest', terms: [{ preferred: 'lion', variants: [] }] })).toBe(
      "Tag it.\nWhere they fit what you see, reuse these keywords already used in this job, spelt exactly like this: lion, grass, tree. Add new ones only for things they don't cover.\nPrefer these keywords, spelled exactly as written, before inventing new ones: lion.",
    );
    expect(fullPrompt('Tag it.', [], { mode: 'strict', terms: [{ preferred: 'lion', variants: [] }] })).toBe(
      'Tag it.\nUse only keywords from this list, spelled exactly as written: lion.',
    );
  });

  it.each([
    ['', '811c9dc5'],
    ['a', 'e40c292c'],
    ['foobar', 'bf9cf968'],
    ['Elephant 🐘 herd', 'e948119a'],
  ])('the prompt version of %j is %s', (text, want) => {
    expect(promptVersion(text)).toBe(want);
  });

  it('places frame i of n at (i + 0.5) / n of the clip, and none for one frame or no length', () => {
    expect(frameTimes(4, 10)).toEqual([1.25, 3.75, 6.25, 8.75]);
    expect(frameTimes(1, 10)).toBeNull();
    expect(frameTimes(3, 0)).toBeNull();
    expect(frameTimes(3, null)).toBeNull();
  });

  const file = (over: Partial<JobFile> = {}): JobFile => ({
    path: '/a/clip.MP4', name: 'clip.MP4', kind: 'clip', captured: '2024:05:01 09:30:00', tzOffsetMinutes: null, camera: 'c',
    position: { lat: -24.12345, lon: 31.5, source: 'camera', pinName: 'Hide 3' }, place: { city: 'Skukuza', country: 'South Africa' },
    tag: null, keywordsInFile: [], speechSummary: 'The guide names the birds.', preview: '/p/clip.jpg', hasSound: true, transcript: '', ...over,
  });
  const facts = { preview: '/p/clip.jpg', frames: ['/p/f1.jpg', '/p/f2.jpg'], durationSec: 20, soundOnly: false };
  const exact = (_f: JobFile, p: { lat: number; lon: number }) => ({ lat: p.lat, lon: p.lon });
  const rounded = (_f: JobFile, p: { lat: number; lon: number }) => ({ lat: Math.round(p.lat * 10) / 10, lon: Math.round(p.lon * 10) / 10 });

  it.each([
    ['an open job', false, exact, { lat: -24.12345, lon: 31.5, place: 'Hide 3, Skukuza, South Africa', captured: '2024:05:01 09:30:00', speech: 'The guide names the birds.', position: 'exact' }],
    ['a sensitive place', false, rounded, { lat: -24.1, lon: 31.5, place: null, captured: '2024:05:01 09:30:00', speech: 'The guide names the birds.', position: 'rounded' }],
    ['a hidden place', false, () => null, { lat: null, lon: null, place: null, position: 'none' }],
    ['a confidential job', true, exact, { lat: null, lon: null, place: null, captured: null, speech: null, position: 'none' }],
  ] as const)('for %s', (_what, confidential, protect, want) => {
    const out = outgoing(file(), facts, confidential, protect);
    expect(out).toMatchObject(want);
    expect(out.previews).toEqual(['/p/f1.jpg', '/p/f2.jpg']);
    expect(out.frameTimes).toEqual([5, 15]);
    expect(out.durationSec).toBe(20);
  });

  it('sends a still its preview alone, with no frame times', () => {
    const out = outgoing(file({ kind: 'still', path: '/a/1.ARW' }), { ...facts, frames: [] }, false, exact);
    expect(out.previews).toEqual(['/p/clip.jpg']);
    expect(out.frameTimes).toBeNull();
    expect(out.durationSec).toBeNull();
  });
});

describe('the tagging run', () => {
  it('runs three at a time; a stop text ends its worker at once and the others before their next file', async () => {
    let running = 0;
    let most = 0;
    const started: number[] = [];
    const release: (() => void)[] = [];
    const work = (n: number) =>
      new Promise<string | null>((resolve) => {
        started.push(n);
        running++;
        most = Math.max(most, running);
        release.push(() => {
          running--;
          resolve(n === 4 ? "Gemini's daily limit for this key is used up. [free tier] Quota." : null);
        });
      });
    const end = runWorkers([1, 2, 3, 4, 5, 6, 7, 8], work);
    const settle = () => new Promise((r) => setTimeout(r, 0));
    await settle();
    expect(started).toEqual([1, 2, 3]);
    release.shift()!(); // 1 done: 4 starts
    await settle();
    release.shift()!(); // 2 done: 5 starts
    await settle();
    release.splice(1, 1)[0]!(); // 4 stops the batch
    await settle();
    while (release.length) {
      release.shift()!();
      await settle();
    }
    const r = await end;
    expect(most).toBe(3);
    expect(started).toEqual([1, 2, 3, 4, 5]);
    expect(r).toEqual({ done: 4, total: 8, stop: "Gemini's daily limit for this key is used up. [free tier] Quota." });
    expect(stopBanner(r)).toBe(
      `Gemini's daily limit for this key is used up. [free tier] Quota. Tagged 4 of 8; 4 not sent yet. Nothing is lost: "Tag remaining previews" carries on from here once the limit resets (Google resets free-tier daily limits at midnight Pacific time) or with another key.`,
    );
  });

  it('knows the two stop texts and passes an exception on', async () => {
    expect(isStopText('Google refused the Gemini key. API key not valid.')).toBe(true);
    expect(isStopText('Gemini returned 500 Internal Server Error: x')).toBe(false);
    await expect(runWorkers([1], () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
  });

  it.each([
    [12, 3, true, 'Ask Gemini again for all 12 previews? Every keyword list and caption is replaced, including 3 you approved or wrote, and each one is a new Gemini request. You can undo the replacement afterwards.'],
    [12, 0, true, 'Ask Gemini again for all 12 previews? Every keyword list and caption is replaced, and each one is a new Gemini request. You can undo the replacement afterwards.'],
    [5, 2, false, 'Find keywords again for all 5 previews? Every keyword list is replaced, including 2 you approved or wrote. You can undo the replacement afterwards.'],
  ])('asks before retagging %i with %i kept (Gemini %s)', (n, k, gemini, want) => {
    expect(retagQuestion(n, k, gemini)).toBe(want);
  });

  it('undoes at most 50 changes back; a new change empties redo', () => {
    const h = new History<number>();
    for (let i = 0; i < 60; i++) h.push(i);
    let cur = 60;
    let steps = 0;
    for (let prev = h.undo(cur); prev !== null; prev = h.undo(cur)) {
      cur = prev;
      steps++;
    }
    expect([steps, cur]).toEqual([50, 10]);
    expect(h.redo(cur)).toBe(11);
    h.push(11);
    expect(h.canRedo).toBe(false);
  });
});

describe('the log of what left this computer', () => {
  const rec = (over: Partial<SentRecord>): SentRecord => ({
    kind: 'tag', file: 'IMG_1.jpg', model: 'gemini-2.5-flash', images: 1, maxPx: 2048, position: 'exact', placeSent: true, timeSent: true,
    speechSent: false, promptVersion: 'abc', result: '9 keywords, caption 40 chars', ok: true, at: '2026-05-01T10:00:00.000Z', tier: 'paid',
    confidential: false, endpoint: 'generativelanguage.googleapis.com', ...over,
  });
  const calls = [
    rec({ tokens: { prompt: 10, candidates: 5, total: 15 } }),
    rec({ file: 'a,b "c".jpg', position: 'rounded', result: '=1+1', ok: false, at: '2026-05-01T10:01:00.000Z', model: 'gemini-2.5-pro' }),
    rec({ kind: 'prompt', file: undefined, images: undefined, maxPx: undefined, position: 'none', result: 'line\nbreak', promptVersion: 'def', at: '2026-05-01T10:02:00.000Z', tier: 'free' }),
  ];

  it('writes CSV with the header, quoting, the formula guard, empty fields and a final line feed', () => {
    const lines = sentCsv(calls).split('\n');
    expect(lines[0]).toBe(SENT_CSV_HEADER);
    expect(lines[1]).toBe(
      '2026-05-01T10:00:00.000Z,tag,IMG_1.jpg,gemini-2.5-flash,generativelanguage.googleapis.com,1,2048,,exact,true,true,false,abc,10,5,15,true,"9 keywords, caption 40 chars",paid,false',
    );
    expect(lines[2]).toContain(',"a,b ""c"".jpg",');
    expect(lines[2]).toContain(",'=1+1,");
    expect(lines[3]).toBe('2026-05-01T10:02:00.000Z,prompt,,gemini-2.5-flash,generativelanguage.googleapis.com,,,,none,true,true,false,def,,,,true,"line');
    expect(sentCsv(calls).endsWith('false\n')).toBe(true);
    expect(sentCsv([])).toBe(`${SENT_CSV_HEADER}\n`);
  });

  it('sums the calls up for JSON, by the name the user chose', () => {
    expect(sentSummary(calls)).toEqual({
      calls: 3,
      models: ['gemini-2.5-flash', 'gemini-2.5-pro'],
      promptVersions: ['abc', 'def'],
      positions: 'mixed',
      tokens: 15,
      first: '2026-05-01T10:00:00.000Z',
      last: '2026-05-01T10:02:00.000Z',
      tiers: ['paid', 'free'],
    });
    expect(sentSummary([calls[2]!]).positions).toBe('n/a');
    expect(sentSummary([calls[0]!]).positions).toBe('exact');
    const json = sentLogText('/x/Log.JSON', 'Kruger', calls);
    expect(JSON.parse(json)).toMatchObject({ job: 'Kruger', summary: { calls: 3 }, calls: [{ kind: 'tag' }, {}, {}] });
    expect(json.split('\n')[1]).toBe(' "job": "Kruger",');
    expect(sentLogText('/x/log.txt', 'Kruger', calls)).toBe(sentCsv(calls));
  });
});
