import { describe, expect, it } from 'vitest';
import { nextUp, railGroups, railSteps, stepEyebrow, stepFoot, stepInfo, stepStatus, type FootFacts, type StepFacts } from './steps';

const base: StepFacts = {
  hasFolders: true,
  files: 10,
  stills: 10,
  clips: 0,
  hasTrack: true,
  pins: 0,
  camerasUnset: 0,
  filesWithGps: 0,
  filesUnplaced: 0,
  positionsWaiting: 0,
  stillsWithGps: 0,
  step4Done: false,
  step4Failures: 0,
  filesWithPlaces: 0,
  previewsRunning: null,
  previewsMade: 0,
  previewsWanted: 10,
  tagged: 0,
  approved: 0,
  previewsUntagged: 0,
  geminiWanted: false,
  keySaved: false,
  approvedStills: 0,
  approvedUnsaved: 0,
  keywordsSaved: 0,
  stillsSavedInto: 0,
  videoShown: false,
  clipsExported: false,
};

describe('step states', () => {
  it('without folders only step 0 asks for anything', () => {
    const f = { ...base, hasFolders: false };
    expect(stepStatus(0, f)).toEqual({ state: 'todo', text: 'Add folders' });
    for (let s = 1; s <= 8; s++) expect(stepStatus(s, f)).toEqual({ state: 'na', text: '' });
  });

  it.each<[number, Partial<StepFacts>, string, string]>([
    [0, { files: 1, hasTrack: false }, 'done', '1 file · no track'],
    [0, { files: 1234 }, 'done', '1,234 files · track added'],
    [1, { hasTrack: false }, 'na', 'Needs a track'],
    [1, { camerasUnset: 1 }, 'todo', '1 camera to set'],
    [1, { camerasUnset: 3 }, 'todo', '3 cameras to set'],
    [1, {}, 'done', 'All set'],
    [2, { hasTrack: false }, 'na', 'Nothing to show yet'],
    [2, { filesUnplaced: 4 }, 'partial', '4 with no position'],
    [2, { hasTrack: false, pins: 1 }, 'done', 'Every file placed'],
    [3, { positionsWaiting: 5 }, 'todo', '5 ready to save'],
    [3, { positionsWaiting: 5, filesWithGps: 2 }, 'partial', '5 ready to save'],
    [3, { stills: 0, clips: 3 }, 'na', "Clips' positions go in the exports"],
    [3, { stillsWithGps: 10 }, 'done', 'All have GPS'],
    [3, { stillsWithGps: 4 }, 'partial', '4 of 10 have GPS'],
    [3, {}, 'na', 'Nothing to save yet'],
    [4, { step4Done: true, filesWithPlaces: 3 }, 'done', 'Written · 3 with places'],
    [4, { step4Done: true }, 'done', 'Credits written'],
    [4, { step4Done: true, step4Failures: 1, filesWithPlaces: 3 }, 'todo', '3 with places, not written'],
    [4, {}, 'todo', 'Not written yet'],
    [5, { previewsRunning: { done: 2, total: 1500 } }, 'partial', 'Making 2 of 1,500…'],
    [5, { previewsMade: 10 }, 'done', 'All ready'],
    [5, { previewsMade: 3 }, 'partial', '3 of 10'],
    [5, {}, 'todo', '0 of 10'],
    [6, { geminiWanted: true }, 'na', 'Optional: add Gemini, or skip'],
    [6, { tagged: 4, approved: 4 }, 'done', '4 approved'],
    [6, { tagged: 4, approved: 4, previewsUntagged: 2 }, 'partial', '4 of 4 approved'],
    [6, { tagged: 4, approved: 1 }, 'partial', '1 of 4 approved'],
    [6, { previewsMade: 3 }, 'todo', 'Not tagged yet'],
    [6, {}, 'todo', 'Needs previews'],
    [7, {}, 'na', 'Approve some first'],
    [7, { approvedStills: 4, approvedUnsaved: 4 }, 'todo', '4 to save'],
    [7, { approvedStills: 4, approvedUnsaved: 1, keywordsSaved: 3 }, 'partial', '1 to save'],
    [7, { approvedStills: 4, keywordsSaved: 4 }, 'done', '4 saved'],
    [8, {}, 'todo', 'Into your photo app'],
    [8, { stillsSavedInto: 1 }, 'done', 'Into your photo app'],
    [8, { clips: 3, videoShown: false }, 'todo', 'Into your photo app'],
    [8, { clips: 1, videoShown: true }, 'todo', '1 clip to export'],
    [8, { clips: 3, videoShown: true, clipsExported: true }, 'done', 'Exported'],
  ])('step %i with %o is %s "%s"', (step, facts, state, text) => {
    expect(stepStatus(step, { ...base, ...facts })).toEqual({ state, text });
  });
});

describe('rail', () => {
  it('numbers visible steps only and groups them in rail order', () => {
    const steps = railSteps([0, 4, 8], base, { stills: true, video: false });
    expect(steps.map((s) => [s.step, s.number])).toEqual([[0, 1], [4, 2], [8, 3]]);
    expect(steps[2].title).toBe('Deliver stills');
    expect(railGroups(steps).map((g) => g.group)).toEqual(['Files', 'Credits & places', 'Deliver']);
    expect(stepEyebrow(4, [0, 4, 8])).toBe('Step 2 of 3 · Credits & places');
  });

  it('names the delivery step after the media shown', () => {
    expect(stepInfo(8, { stills: true, video: true }).title).toBe('Deliver stills & video');
    expect(stepInfo(8, { stills: false, video: true }).title).toBe('Deliver video');
    expect(stepInfo(8).longTitle).toBe('Export for editing');
  });

  it('next up skips step 0 and steps that are done or not applicable', () => {
    const steps = railSteps([0, 1, 2, 3, 4], { ...base, stillsWithGps: 10 }, { stills: true, video: false });
    expect(nextUp(steps)?.step).toBe(4);
    const done = railSteps([0, 1, 3], { ...base, stillsWithGps: 10 }, { stills: true, video: false });
    expect(nextUp(done)).toBeNull();
  });
});

describe('the next buttons', () => {
  const all = [0, 1, 2, 3, 4, 5, 6, 7, 8];
  const c = (over: Partial<FootFacts> = {}, f: Partial<FootFacts['facts']> = {}): FootFacts => ({
    facts: { files: 10, hasTrack: true, previewsMade: 1, tagged: 1, approved: 1, ...f },
    locationOn: true,
    visible: all,
    media: { stills: true, video: false },
    camerasUnset: [],
    hasPreviewsFolder: true,
    ...over,
  });

  it('step 0 waits for files, and for a track while location is on; the links go on without one', () => {
    expect(stepFoot(0, c({}, { files: 0 }))).toMatchObject({ blocked: 'Add a folder first.', links: [] });
    const noTrack = stepFoot(0, c({}, { hasTrack: false }));
    expect(noTrack).toMatchObject({ label: 'Camera clocks', go: { step: 1 }, marks: 0, blocked: 'Add a track to line up the camera clocks, or use the options above.' });
    expect(noTrack.links).toEqual([
      { label: 'Carry on without a track', go: { step: 3 } },
      { label: 'Pin files by hand on the map', go: { step: 2 } },
      { label: 'Skip location: do keywords first', go: { step: 5 } },
    ]);
    // Location off: steps 1 to 3 are hidden and no track is needed.
    expect(stepFoot(0, c({ locationOn: false, visible: [0, 4, 5, 6, 7, 8] }, { hasTrack: false }))).toMatchObject({ label: 'Credits & places', go: { step: 4 }, blocked: '', links: [] });
  });

  it.each([
    [1, c({ camerasUnset: ['Canon EOS R5', 'FX6'] }), { blocked: "The clock for Canon EOS R5, FX6 isn't set, so those files can't be placed from the track yet.", marks: 1, go: { step: 2 } }],
    [1, c({ camerasUnset: ['FX6'] }, { hasTrack: false }), { blocked: '', marks: 1 }],
    [2, c(), { label: 'Save positions', marks: 2, go: { step: 3 } }],
    [3, c(), { label: 'Credits & places', marks: null }],
    [5, c({}, { previewsMade: 0 }), { blocked: 'Previews are being made; this unlocks with the first one.' }],
    [5, c({ hasPreviewsFolder: false }, { previewsMade: 0 }), { blocked: 'Choose a folder for the previews first.' }],
    [6, c({}, { tagged: 0, approved: 0 }), { blocked: 'Tag the previews first.' }],
    [6, c({}, { approved: 0 }), { blocked: 'Approve at least one file first: press Approve on a card, A on the keyboard, or Approve all shown.' }],
    [6, c({ visible: [0, 4, 5, 6, 8], media: { stills: false, video: true } }), { label: 'Deliver video', go: { step: 8 } }],
    [8, c(), { label: 'Browse the finished job', go: { browse: true } }],
  ])('step %i: %j', (step, ctx, expected) => expect(stepFoot(step, ctx)).toMatchObject(expected));

  it('going on past the last visible step leads to the job overview', () => {
    expect(stepFoot(7, c({ visible: [0, 7] }))).toMatchObject({ label: 'Job overview', go: { overview: true } });
  });
});
