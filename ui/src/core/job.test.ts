import { describe, expect, it } from 'vitest';
import { file, tag } from '../files/testdata/jobFiles';
import { emptyJob, jobName, stepFacts, windowTitle } from './job';
import { stepStatus } from './steps';

describe('job name and window title', () => {
  it('uses the reference, else the first folder, else "Job"', () => {
    expect(jobName({ reference: ' Kruger 2024 ', folders: ['/media/card/DCIM'] })).toBe('Kruger 2024');
    expect(jobName({ reference: '', folders: ['/media/cards/Day 1/'] })).toBe('Day 1');
    expect(jobName({ reference: '', folders: [] })).toBe('Job');
  });

  it('stays "Quenwick" until the job has folders', () => {
    expect(windowTitle({ reference: 'Kruger', folders: [] })).toBe('Quenwick');
    expect(windowTitle({ reference: '', folders: ['/shoot/Kruger'] })).toBe('Kruger · Quenwick');
  });
});

describe('step facts', () => {
  it('counts from the files that are not left out', () => {
    const job = {
      ...emptyJob(),
      folders: ['/shoot'],
      cameras: [
        { id: 'a', label: 'A', clockOffsetSeconds: null, clockMode: null },
        { id: 'z', label: 'Unused', clockOffsetSeconds: null, clockMode: null },
      ],
      tracks: [{ name: 'day.gpx', kind: 'gpx', points: 10 }],
      files: [
        file({ name: '1', position: { lat: 0, lon: 0, source: 'camera' }, preview: '/p/1.jpg', tag: tag({ approved: true, written: true }) }),
        file({ name: '2', position: { lat: 0, lon: 0, source: 'track' }, preview: '/p/2.jpg', tag: tag({ approved: true }) }),
        file({ name: '3', preview: '/p/3.jpg' }),
        file({ name: '4', kind: 'clip' }),
        file({ name: '5' }),
      ],
      leftOut: ['/shoot/DCIM/5'],
    };
    const f = stepFacts(job, { media: { stills: true, video: true }, geminiWanted: false, keySaved: false, previewsRunning: null });
    expect(f).toMatchObject({
      files: 4,
      stills: 3,
      clips: 1,
      camerasUnset: 1,
      filesWithGps: 1,
      filesUnplaced: 2,
      positionsWaiting: 1,
      stillsWithGps: 1,
      previewsMade: 3,
      previewsWanted: 4,
      tagged: 2,
      approved: 2,
      previewsUntagged: 1,
      approvedStills: 2,
      approvedUnsaved: 1,
      keywordsSaved: 1,
    });
    expect(stepStatus(0, f).text).toBe('4 files · track added');
    expect(stepStatus(3, f)).toEqual({ state: 'partial', text: '1 ready to save' });
  });
});
