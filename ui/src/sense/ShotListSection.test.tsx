// A shot-list run against a stand-in of the program: one clip at a time, each result merged into
// the clip's record, failures logged, and the closing sentence.
import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { emptyJob, type JobFile } from '../core/job';
import { file } from '../files/testdata/jobFiles';
import { logEntries } from '../core/log';
import { busy, job } from '../core/state';
import { emptyStore, keywordStore } from '../jobs/keywordStore';
import { findShots } from './ShotListSection';

const clip = (name: string): JobFile => file({ name, path: `/shoot/A001/${name}`, kind: 'clip', hasSound: true });

let asked: { clips: unknown; words: unknown }[];

beforeEach(() => {
  asked = [];
  logEntries.value = [];
  keywordStore.value = {
    ...emptyStore(),
    tags: { '/shoot/A001/B.MOV': { keywords: ['River'], shots: [{ start: 0, end: 9, text: 'Gemini wrote this' }], approved: true, written: true, error: 'quota' } },
  };
  job.value = { ...emptyJob(), files: ['A.MOV', 'B.MOV', 'C.BRAW', 'D.MOV'].map(clip) };
  useTransport(
    windowTransport(
      {
        postMessage: (text: string) => {
          const { cmd, args } = JSON.parse(text) as { cmd: string; args: { clips: { path: string }[]; words: string[] } };
          if (cmd !== 'sense_shots') return Promise.resolve('{"ok":null}');
          asked.push(args);
          const path = args.clips[0]!.path;
          if (path.endsWith('C.BRAW')) return Promise.resolve(JSON.stringify({ ok: [{ path, error: 'no frames could be read from the clip' }] }));
          if (path.endsWith('D.MOV')) return Promise.resolve(JSON.stringify({ err: 'ffmpeg isn\'t available in this copy of Quenwick.' }));
          const shots = { duration: 4, fps: 120, highFrameRate: true, clipped: false, shake: 0, shots: [{ start: 0, end: 4.004, rep: 1, motion: 'pan', quality: 1, labels: [['river', 0.8]] }] };
          return Promise.resolve(JSON.stringify({ ok: [{ path, shots }] }));
        },
      },
      'main',
    ),
  );
});

describe('finding shots', () => {
  it('merges each clip’s shots, keeps a shot list it had, and says how many clips had shots', async () => {
    await findShots(job.value.files, ['heron', 'river']);
    expect(asked.map((a) => a.clips)).toEqual(job.value.files.map((f) => [{ path: f.path, duration: 0 }]));
    expect(asked[0]!.words).toEqual(['heron', 'river']);

    expect(keywordStore.value.tags['/shoot/A001/A.MOV']).toMatchObject({
      keywords: ['pan', 'river', 'high frame rate'],
      shots: [{ start: 0, end: 4, text: 'pan · river' }],
      approved: false,
      written: false,
    });
    const b = keywordStore.value.tags['/shoot/A001/B.MOV'] as Record<string, unknown>;
    expect(b).toMatchObject({ keywords: ['River', 'pan', 'high frame rate'], shots: [{ start: 0, end: 9, text: 'Gemini wrote this' }], approved: false });
    expect('error' in b).toBe(false);

    expect(logEntries.value.map((e) => [e.tone, e.text])).toEqual([
      ['warn', 'C.BRAW: no shot list (no frames could be read from the clip)'],
      ['error', "D.MOV: ffmpeg isn't available in this copy of Quenwick."],
      ['info', "Shot lists found on this computer for 2 of 4 clips (2 couldn't be read: cinema raw such as BRAW and R3D needs its proxies)."],
    ]);
    expect(busy.value).toBeNull();
  });

  it('stops between clips when the user stops the step', async () => {
    const run = findShots(job.value.files.slice(0, 2), []);
    busy.value = { ...busy.value!, stop: true };
    await run;
    expect(asked.length).toBe(1);
    expect(asked[0]!.words).toEqual([]);
    expect(logEntries.value.at(-1)?.text).toBe('Shot lists found on this computer for 1 of 2 clips.');
  });
});
