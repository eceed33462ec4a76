import { describe, expect, it } from 'vitest';
import { emptyJob } from '../core/job';
import { file, tag } from '../files/testdata/jobFiles';
import { countsLine, dayByDay, suggestions, type SuggestionFacts } from './overview';

describe('counts line', () => {
  it.each<[number, number, number, string]>([
    [12, 3, 2, '12 photos, 3 clips from 2 cameras'],
    [1, 1, 1, '1 photo, 1 clip from 1 camera'],
    [0, 4, 1, '4 clips from 1 camera'],
    [2500, 0, 3, '2,500 photos from 3 cameras'],
  ])('%i stills, %i clips, %i cameras', (s, c, k, want) => {
    expect(countsLine(s, c, k)).toBe(want);
  });
});

const quiet: SuggestionFacts = {
  stillsShown: true,
  videoShown: true,
  stillsWithPreviews: 0,
  clips: 0,
  clipsWithSoundNoTranscript: 0,
  keySaved: false,
  locationOn: true,
  hasTrack: true,
  fieldLogs: 0,
  inUse: () => false,
};

describe('suggestions', () => {
  it('needs 30 previewed stills before suggesting picking', () => {
    expect(suggestions({ ...quiet, stillsWithPreviews: 29 })).toEqual([]);
    expect(suggestions({ ...quiet, stillsWithPreviews: 30 })[0].text).toBe(
      '30 stills: pick your selects first and tag only those (faster, fewer requests).',
    );
    expect(suggestions({ ...quiet, stillsWithPreviews: 30, inUse: (f) => f === 'pick' })).toEqual([]);
  });

  it('shows at most three, in the fixed order', () => {
    const all = suggestions({ ...quiet, stillsWithPreviews: 40, clips: 2, clipsWithSoundNoTranscript: 1, keySaved: true, hasTrack: false });
    expect(all.map((s) => s.button)).toEqual(['Pick selects', 'Speech in clips', 'On-set and sound logs']);
    expect(all[1].text).toBe("1 clip has sound: write out what's said, with a summary for the shot log.");
    const later = suggestions({ ...quiet, clips: 2, hasTrack: false });
    expect(later.map((s) => s.feature)).toEqual(['logs', 'field']);
  });

  it('offers the phone app only without any track or field log', () => {
    expect(suggestions({ ...quiet, hasTrack: false, fieldLogs: 1 })).toEqual([]);
    expect(suggestions({ ...quiet, hasTrack: false, locationOn: false })).toEqual([]);
  });
});

describe('day by day', () => {
  it('is empty when every file falls on one day', () => {
    const job = { ...emptyJob(), files: [file({ name: 'a' }), file({ name: 'b', captured: '2024:05:01 18:00:00' })] };
    expect(dayByDay(job)).toEqual([]);
  });

  it('lists dates ascending with whole percentages, leaving out left-out files', () => {
    const job = {
      ...emptyJob(),
      files: [
        file({ name: 'a', captured: '2024:05:02 08:00:00', position: { lat: 0, lon: 0, source: 'camera' }, tag: tag({ approved: true }) }),
        file({ name: 'b', captured: '2024:05:02 09:00:00', tag: tag() }),
        file({ name: 'c', captured: '2024:05:02 10:00:00' }),
        file({ name: 'd', captured: '2024:05:01 10:00:00', tag: tag({ error: 'quota' }) }),
        file({ name: 'e', captured: '2024:05:03 10:00:00' }),
      ],
      leftOut: ['/shoot/DCIM/e'],
    };
    expect(dayByDay(job)).toEqual([
      { day: '2024:05:01', files: 1, placed: 0, tagged: 0, approved: 0 },
      { day: '2024:05:02', files: 3, placed: 33, tagged: 67, approved: 33 },
    ]);
  });
});

import { firstRunPrefs } from './firstRun';
import { defaultPrefs } from '../settings/prefs';

describe('first-run choice', () => {
  it('stores "both" for a media choice left on auto, and marks it asked', () => {
    expect(firstRunPrefs(defaultPrefs())).toEqual({ asked: true, media: 'both', start: 'everything', features: {} });
    expect(firstRunPrefs({ ...defaultPrefs(), media: 'video', start: 'essentials' })).toMatchObject({ asked: true, media: 'video', start: 'essentials' });
  });
});
