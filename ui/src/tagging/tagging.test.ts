// The step's work against a stand-in of the program: what each command is asked, what the
// records, the sent log and the activity log hold afterwards, and the tier gate before every
// call that would send something out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import type { BridgeMessage } from '../bridge/wire';
import { positionProtection } from '../core/handoff';
import { newJob, type JobFile } from '../core/job';
import { logEntries } from '../core/log';
import { job, keyStatus, setJob } from '../core/state';
import { emptyStore, keywordStore } from '../jobs/keywordStore';
import { geminiTier } from '../settings/geminiTier';
import { engine, sentLog, settings, tagRun, transcribeClips, writeFromBrief } from './tagging';

type Answer = (args: Record<string, unknown>) => unknown;
let asked: BridgeMessage[] = [];
let program: Record<string, Answer> = {};

beforeEach(() => {
  asked = [];
  program = {};
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as BridgeMessage;
          asked.push(m);
          const answer = program[m.cmd];
          if (!answer) return JSON.stringify({ ok: null });
          try {
            return JSON.stringify({ ok: answer(m.args) });
          } catch (e) {
            return JSON.stringify({ err: (e as Error).message });
          }
        },
      },
      'main',
    ),
  );
  keywordStore.value = emptyStore();
  logEntries.value = [];
  keyStatus.value = { saved: true, ending: 'mnop', label: null };
  geminiTier.value = { tier: 'paid', at: '' };
  engine.value = '3';
});
afterEach(() => vi.restoreAllMocks());

const still = (n: number, over: Partial<JobFile> = {}): JobFile => ({
  path: `/a/IMG_${n}.ARW`, name: `IMG_${n}.ARW`, kind: 'still', captured: '2024:05:01 09:30:00', tzOffsetMinutes: null, camera: 'c',
  position: null, place: null, tag: null, keywordsInFile: [], speechSummary: '', preview: `/p/IMG_${n}.jpg`, hasSound: false, transcript: '', ...over,
});

function jobOf(files: JobFile[], kept: Record<string, unknown> = {}) {
  setJob({ ...newJob(), folders: ['/a'], previewsFolder: '/p', files, kept: { ...newJob().kept, ...kept } });
}

const calls = (cmd: string) => asked.filter((m) => m.cmd === cmd).map((m) => m.args);

describe('a tagging run', () => {
  it('merges labels and Gemini per file, keeps a failure on its record with its log line, and logs every call', async () => {
    settings.value = { source: 'both', min: 0.4 };
    jobOf([still(1), still(2), still(3, { tag: { keywords: ['done'], caption: '', headline: '', rating: 2, approved: true, written: false, error: '' } })], {
      picks: { '/a/IMG_1.ARW': 5 },
    });
    program.vision_classify = (a) => [{ path: (a.jobs as { path: string }[])[0]!.path, labels: [{ label: 'lion', confidence: 0.9 }, { label: 'Grass', confidence: 0.5 }] }];
    program.tag_image = (a) => {
      if ((a.previews as string[])[0] === '/p/IMG_2.jpg') throw new Error('Gemini returned 500 Internal Server Error: try later');
      return { keywords: ['Lion', 'savanna'], caption: 'A lion rests.', headline: 'Lion at rest', usage: { promptTokens: 300, candidatesTokens: 20, totalTokens: 320 } };
    };
    expect(await tagRun(false)).toBe('Keywords for 1 preview. 1 file failed; the log says why.');
    const [one, two, three] = job.value.files;
    expect(one!.tag).toEqual({ keywords: ['Lion', 'savanna', 'Grass'], caption: 'A lion rests.', headline: 'Lion at rest', rating: 5, approved: false, written: false, error: '' });
    expect(two!.tag).toMatchObject({ keywords: [], error: 'Gemini returned 500 Internal Server Error: try later' });
    expect(three!.tag!.keywords).toEqual(['done']);
    expect(keywordStore.value.tags['/a/IMG_1.ARW']).toMatchObject({ keywords: ['Lion', 'savanna', 'Grass'] });
    expect(calls('vision_classify')[0]).toEqual({ jobs: [{ path: '/a/IMG_1.ARW', images: ['/p/IMG_1.jpg'] }], min: 0.4, words: [] });
    expect(calls('tag_image')[0]).toMatchObject({ previews: ['/p/IMG_1.jpg'], model: 'gemini-2.5-flash', lat: null, lon: null, captured: '2024:05:01 09:30:00', frameTimes: null });
    expect(logEntries.value.map((e) => e.text)).toContain('IMG_2.ARW: Gemini returned 500 Internal Server Error: try later');
    expect(sentLog.value.map((r) => [r.kind, r.file, r.ok, r.result, r.tokens?.total, r.images, r.maxPx, r.position])).toEqual([
      ['tag', 'IMG_1.ARW', true, '2 keywords, caption 13 chars', 320, 1, 2048, 'none'],
      ['tag', 'IMG_2.ARW', false, 'Gemini returned 500 Internal Server Error: try later', undefined, 1, 2048, 'none'],
    ]);
    expect(JSON.stringify(sentLog.value)).not.toContain('mnop');
  });

  it('with source auto, no key and an engine, labels only and nothing sent out', async () => {
    settings.value = { source: 'auto', min: 0.3 };
    keyStatus.value = { saved: false, ending: null, label: null };
    jobOf([still(1)]);
    program.vision_classify = () => [{ path: '/a/IMG_1.ARW', labels: [{ label: 'tree', confidence: 0.8 }] }];
    await tagRun(false);
    expect(calls('tag_image')).toEqual([]);
    expect(job.value.files[0]!.tag).toMatchObject({ keywords: ['tree'], caption: '' });
    expect(sentLog.value).toEqual([]);
  });

  it("a daily limit stops the batch with the banner, leaves the file as it was, and a free-tier text marks the tier", async () => {
    settings.value = { source: 'gemini', min: 0.3 };
    geminiTier.value = { tier: 'unknown', at: '' };
    vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({ timeZone: 'America/New_York' } as Intl.ResolvedDateTimeFormatOptions);
    jobOf([still(1)]);
    program.tag_image = () => {
      throw new Error("Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota.");
    };
    await expect(tagRun(false)).rejects.toThrow("Tagged 0 of 1; 1 not sent yet. Nothing is lost: \"Tag remaining previews\"");
    expect(job.value.files[0]!.tag).toBeNull();
    await vi.waitFor(() => expect(geminiTier.value.tier).toBe('free'));
    expect(calls('save_app_file').map((a) => a.name)).toContain('gemini-tier.json');
    expect(logEntries.value.some((e) => e.text.startsWith("The Gemini key isn't confirmed as paid."))).toBe(true);
  });

  it('an exception that escapes the workers ends the run with "Tagging stopped"', async () => {
    settings.value = { source: 'gemini', min: 0.3 };
    jobOf([still(1, { position: { lat: 1, lon: 2, source: 'camera' } })]);
    positionProtection.value = () => {
      throw new Error('The sensitive places could not be read.');
    };
    try {
      await expect(tagRun(false)).rejects.toThrow('Tagging stopped: The sensitive places could not be read.');
    } finally {
      positionProtection.value = null;
    }
    expect(calls('tag_image')).toEqual([]);
  });
});

describe('the tier gate', () => {
  const refused = "This is a confidential job and the Gemini key isn't confirmed as a paid one.";
  const region = "This key is on Google's free tier. Google's terms allow only Paid Services";

  it.each([
    ['tagging', () => tagRun(false), { tier: 'unknown', confidential: true }, refused],
    ['instructions', () => writeFromBrief(), { tier: 'free', confidential: false }, region],
    ['transcription', () => transcribeClips(), { tier: 'free', confidential: false }, region],
  ] as const)('refuses %s before anything is sent', async (_what, run, facts, text) => {
    vi.spyOn(Intl.DateTimeFormat.prototype, 'resolvedOptions').mockReturnValue({ timeZone: 'Europe/Berlin' } as Intl.ResolvedDateTimeFormatOptions);
    settings.value = { source: 'gemini', min: 0.3 };
    geminiTier.value = { tier: facts.tier, at: '' };
    keywordStore.value = { ...emptyStore(), brief: 'Lions at dawn' };
    jobOf([still(1), still(2, { kind: 'clip', path: '/a/C1.MP4', name: 'C1.MP4', hasSound: true })], { confidential: facts.confidential });
    await expect(run()).rejects.toThrow(text);
    expect(asked.filter((m) => ['tag_image', 'write_prompt', 'transcribe_clip'].includes(m.cmd))).toEqual([]);
  });

  it('a confidential job sends no clip sound at all, and says so in the log', async () => {
    jobOf([still(2, { kind: 'clip', path: '/a/C1.MP4', name: 'C1.MP4', hasSound: true })], { confidential: true });
    expect(await transcribeClips()).toContain("This is a confidential job: clip sound isn't sent to Gemini.");
    expect(calls('transcribe_clip')).toEqual([]);
    expect(logEntries.value.at(-1)!.text).toContain('confidential job');
  });
});

describe('instructions from the shoot description', () => {
  it('replace the instructions on success, keep them on failure, and log both calls by the brief', async () => {
    keywordStore.value = { ...emptyStore(), brief: '  Lions at dawn  ', prompt: 'Old text', promptFrom: 'general' };
    jobOf([]);
    program.write_prompt = (a) => {
      expect(a).toEqual({ brief: 'Lions at dawn', model: 'gemini-2.5-flash' });
      return 'Name every lion you see and the light they are in, in 8 to 20 keywords.';
    };
    expect(await writeFromBrief()).toBe('Tagging instructions written from the shoot description.');
    expect([keywordStore.value.prompt, keywordStore.value.promptFrom]).toEqual(['Name every lion you see and the light they are in, in 8 to 20 keywords.', 'brief']);
    program.write_prompt = () => {
      throw new Error("Gemini didn't return usable instructions. Try again, or write them by hand.");
    };
    await expect(writeFromBrief()).rejects.toThrow("Gemini didn't return usable instructions.");
    expect(keywordStore.value.promptFrom).toBe('brief');
    expect(sentLog.value.map((r) => [r.kind, r.file, r.position, r.result, r.ok])).toEqual([
      ['prompt', undefined, 'none', 'instructions 71 chars', true],
      ['prompt', undefined, 'none', "Gemini didn't return usable instructions. Try again, or write them by hand.", false],
    ]);
  });
});
