// A shot-list run against a stand-in of the program: one clip at a time with its length and the
// client's words, each result merged into the clip's record, failures logged, and the closing
// sentence; the section offers only clips with pictures.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import type { ClipRecord } from '../bridge/commands';
import { windowTransport } from '../bridge/transport';
import { emptyJob, type JobFile } from '../core/job';
import { file, tag } from '../files/testdata/jobFiles';
import { logEntries } from '../core/log';
import { busy, job } from '../core/state';
import { emptyStore, keywordStore } from '../jobs/keywordStore';
import { findShots, shotClips, ShotListSection } from './ShotListSection';

function clip(name: string, record: Partial<ClipRecord> = {}): JobFile {
  const path = `/shoot/A001/${name}`;
  const rec = { path, fileName: name, durationSec: 0, audioOnly: false, ...record } as ClipRecord;
  return file({ name, path, kind: 'clip', hasSound: true, clip: rec });
}

let asked: { clips: unknown; words: string[] }[];

beforeEach(() => {
  asked = [];
  undoPoint = [];
  logEntries.value = [];
  keywordStore.value = {
    ...emptyStore(),
    tags: { '/shoot/A001/B.MOV': { keywords: ['River'], shots: [{ start: 0, end: 9, text: 'Gemini wrote this' }], approved: true, written: true, error: 'quota' } },
  };
  job.value = {
    ...emptyJob(),
    files: [
      clip('A.MOV', { durationSec: 4.5 }),
      { ...clip('B.MOV'), tag: tag({ keywords: ['River'], approved: true, written: true, rating: 4 }) },
      clip('C.BRAW'),
      clip('D.MOV'),
      clip('E.WAV', { audioOnly: true }),
    ],
  };
  useTransport(
    windowTransport(
      {
        postMessage: (text: string) => {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: { clips: { path: string }[]; words: string[] } };
          if (cmd !== 'sense_shots') return Promise.resolve('{"ok":null}');
          asked.push(args);
          const path = args.clips[0]!.path;
          if (path.endsWith('C.BRAW')) return Promise.resolve(JSON.stringify({ ok: [{ path, error: 'no frames could be read from the clip' }] }));
          if (path.endsWith('D.MOV')) return Promise.resolve(JSON.stringify({ err: "ffmpeg isn't available in this copy of Quenwick." }));
          const shots = { duration: 4, fps: 120, highFrameRate: true, clipped: false, shake: 0, shots: [{ start: 0, end: 4.004, rep: 1, motion: 'pan', quality: 1, labels: [['river', 0.8]] }] };
          return Promise.resolve(JSON.stringify({ ok: [{ path, shots }] }));
        },
      },
      'main',
    ),
  );
});

afterEach(() => {
  document.body.innerHTML = '';
});

const words = Array.from({ length: 301 }, (_, i) => `word ${i}`);
// The client's spelling of one movement, as a vocabulary gives it.
const vocabulary = (k: string[]) => k.map((w) => (w === 'pan' ? 'Panning' : w));
// What the records were when the run first changed one (the step's undo point).
let undoPoint: unknown[];
const beforeChange = () => undoPoint.push(structuredClone(keywordStore.value.tags));

describe('finding shots', () => {
  it('sends each clip with pictures with its length and the first 300 words, merges its shots, and says how many had shots', async () => {
    const clips = shotClips(job.value.files);
    expect(clips.map((c) => c.name)).toEqual(['A.MOV', 'B.MOV', 'C.BRAW', 'D.MOV']);
    const before = structuredClone(keywordStore.value.tags);
    await findShots(clips, { words, vocabulary, beforeChange });
    expect(undoPoint).toEqual([before]);
    expect(asked.map((a) => a.clips)).toEqual(clips.map((f) => [{ path: f.path, duration: f.name === 'A.MOV' ? 4.5 : 0 }]));
    expect(asked.every((a) => a.words.length === 300 && a.words[299] === 'word 299')).toBe(true);

    expect(keywordStore.value.tags['/shoot/A001/A.MOV']).toMatchObject({
      keywords: ['Panning', 'river', 'high frame rate'],
      shots: [{ start: 0, end: 4, text: 'pan · river' }],
      approved: false,
      written: false,
    });
    const b = keywordStore.value.tags['/shoot/A001/B.MOV'] as Record<string, unknown>;
    expect(b).toMatchObject({ keywords: ['River', 'Panning', 'high frame rate'], shots: [{ start: 0, end: 9, text: 'Gemini wrote this' }], approved: false, rating: 4 });
    expect('error' in b).toBe(false);
    // The job's own copies follow, a clip tagged for the first time too.
    const a = job.value.files.find((f) => f.name === 'A.MOV')!;
    expect(a.tag).toMatchObject({ keywords: ['Panning', 'river', 'high frame rate'], approved: false, error: '' });
    expect(job.value.files.find((f) => f.name === 'B.MOV')!.tag).toMatchObject({ approved: false, written: false, rating: 4 });

    expect(logEntries.value.map((e) => [e.tone, e.text])).toEqual([
      ['warn', 'C.BRAW: no shot list (no frames could be read from the clip)'],
      ['error', "D.MOV: ffmpeg isn't available in this copy of Quenwick."],
      ['info', "Shot lists found on this computer for 2 of 4 clips (2 couldn't be read: cinema raw such as BRAW and R3D needs its proxies)."],
    ]);
    expect(busy.value).toBeNull();
  });

  it('stops between clips when the user stops the step', async () => {
    const run = findShots(job.value.files.slice(0, 2), { words: [], vocabulary: (k) => k, beforeChange });
    busy.value = { ...busy.value!, stop: true };
    await run;
    expect(asked.length).toBe(1);
    expect(asked[0]!.words).toEqual([]);
    expect(logEntries.value.at(-1)?.text).toBe('Shot lists found on this computer for 1 of 2 clips.');
  });

  it('is offered for clips with pictures only, with the picture model named while it is in use', () => {
    const root = document.createElement('div');
    document.body.append(root);
    act(() => render(<ShotListSection words={[]} vocabulary={(k) => k} pictureModel beforeChange={beforeChange} />, root));
    expect(root.querySelector('button')?.textContent).toBe('Find shots in 4 clips');
    expect(root.textContent).toContain('and keywords for each shot from the picture model');

    act(() => {
      job.value = { ...job.value, files: job.value.files.filter((f) => f.clip?.audioOnly) };
    });
    expect(root.innerHTML).toBe('');
  });
});
