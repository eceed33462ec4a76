import { beforeEach, describe, expect, it } from 'vitest';
import type { AppFiles } from './appFiles';
import { loadPrefs, parsePrefs, prefs, prefsText, savePrefs } from './prefs';
import { loadRecentJobs, parseRecentJobs, recentJobs, rememberJob, withRecentJob } from './recent';
import { loadSkippedVersion, parseSkippedVersion, skipVersion } from './updateSkip';

// The settings folder as a map of file names to texts; `failing` makes every call fail.
function folder(initial: Record<string, string> = {}, failing = false): AppFiles & { files: Record<string, string> } {
  const files = { ...initial };
  return {
    files,
    async load(name) {
      if (failing) throw new Error('unreadable');
      return files[name] ?? null;
    },
    async save(name, contents) {
      if (failing) throw new Error('read-only');
      files[name] = contents;
    },
  };
}

describe('preferences', () => {
  it('lays the file over the defaults', () => {
    expect(parsePrefs('{"asked":true}')).toEqual({ asked: true, media: 'auto', start: 'everything', features: {} });
    expect(parsePrefs('{"media":"video","start":"essentials","features":{"pick":false,"x":"yes"},"extra":1}')).toEqual({
      asked: false,
      media: 'video',
      start: 'essentials',
      features: { pick: false },
    });
  });

  it.each([null, '', 'not json', '[]', '{"media":"films","asked":"yes"}'])('gives the defaults for %j', (text) => {
    expect(parsePrefs(text)).toEqual({ asked: false, media: 'auto', start: 'everything', features: {} });
  });

  it('writes the whole file with one-space indentation and keeps the values when writing fails', async () => {
    const f = folder();
    await savePrefs({ asked: true, media: 'both', start: 'everything', features: { crew: false } }, f);
    expect(f.files['prefs.json']).toBe('{\n "asked": true,\n "media": "both",\n "start": "everything",\n "features": {\n  "crew": false\n }\n}');
    expect((await loadPrefs(f)).features).toEqual({ crew: false });
    await savePrefs({ ...prefs.value, media: 'stills' }, folder({}, true));
    expect(prefs.value.media).toBe('stills');
    expect(await loadPrefs(folder({}, true))).toEqual(parsePrefs(null));
    expect(prefsText(parsePrefs(null))).toContain('"features": {}');
  });
});

describe('recent jobs', () => {
  beforeEach(() => {
    recentJobs.value = [];
  });

  it('keeps eight, newest first, one per path', () => {
    const now = new Date(Date.UTC(2024, 4, 1, 9, 30, 0, 5));
    let list = withRecentJob([], { path: '/j/1/quenwick-job.json', name: 'one' }, now);
    for (let i = 2; i <= 9; i++) list = withRecentJob(list, { path: `/j/${i}/quenwick-job.json`, name: `job ${i}` }, now);
    expect(list).toHaveLength(8);
    expect(list[0]).toEqual({ path: '/j/9/quenwick-job.json', name: 'job 9', savedAt: '2024-05-01T09:30:00.005Z' });
    expect(list.some((e) => e.name === 'one')).toBe(false);
    const again = withRecentJob(list, { path: '/j/4/quenwick-job.json', name: 'four, renamed' }, now);
    expect(again.map((e) => e.path.split('/')[2])).toEqual(['4', '9', '8', '7', '6', '5', '3', '2']);
    expect(again[0]!.name).toBe('four, renamed');
  });

  it('reads only well-formed entries and writes compact JSON', async () => {
    expect(parseRecentJobs('{"path":"/a"}')).toEqual([]);
    expect(parseRecentJobs('[{"path":"/a","name":"A","savedAt":"t"},{"path":"/a","name":"B","savedAt":"t"},{"path":3}]')).toEqual([
      { path: '/a', name: 'A', savedAt: 't' },
    ]);
    const f = folder({ 'recent-jobs.json': '[{"path":"/a","name":"A","savedAt":"t"}]' });
    await loadRecentJobs(f);
    await rememberJob({ path: '/b', name: 'B' }, f);
    expect(JSON.parse(f.files['recent-jobs.json']!).map((e: { path: string }) => e.path)).toEqual(['/b', '/a']);
    expect(f.files['recent-jobs.json']).not.toContain('\n');
    await rememberJob({ path: '/c', name: 'C' }, folder({}, true));
    expect(recentJobs.value.map((e) => e.path)).toEqual(['/c', '/b', '/a']);
  });
});

describe('skipped update', () => {
  it('counts anything unreadable as no skipped version', async () => {
    expect(parseSkippedVersion('{"version":"1.0.0"}')).toBe('1.0.0');
    expect(parseSkippedVersion('{"version":1}')).toBeNull();
    expect(parseSkippedVersion('nonsense')).toBeNull();
    expect(await loadSkippedVersion(folder({}, true))).toBeNull();
    const f = folder();
    await skipVersion('0.9.4', f);
    expect(f.files['update-skip.json']).toBe('{"version":"0.9.4"}');
    expect(await loadSkippedVersion(f)).toBe('0.9.4');
  });
});
