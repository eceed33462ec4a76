import { describe, expect, it } from 'vitest';
import type { Prefs } from '../settings/prefs';
import { GROUPS } from './steps';
import {
  CATALOGUE, dialogFeatures, feature, featureBadge, featureButton, featureGroups, featurePlace, hasShowCheckbox, inUseFrom,
  isFeatureOn, isFeatureShown, mediaChoices, mediaShown, OPTIONAL_FEATURES, prefsForNewJobs, runFeature, stepAfterHidden,
  visibleSteps, withFeature, withPart, type WorkspaceContext,
} from './workspace';

function ctx(over: Partial<WorkspaceContext> = {}, prefs: Partial<Prefs> = {}): WorkspaceContext {
  return { workspace: null, prefs: { asked: false, media: 'auto', start: 'everything', features: {}, ...prefs }, counts: { stills: 10, clips: 0 }, inUse: {}, ...over };
}

describe('catalogue', () => {
  it('has 19 entries, 11 of them optional', () => {
    expect(CATALOGUE).toHaveLength(19);
    expect(OPTIONAL_FEATURES.map((f) => f.id)).toEqual(['watch', 'offshoot', 'field', 'crew', 'shapes', 'protect', 'pick', 'people', 'transcribe', 'logs', 'lists']);
  });

  it('groups the features by where they live', () => {
    const groups = featureGroups(GROUPS);
    expect(groups.map((g) => g.title)).toEqual(['Whole job', 'Files', 'Location', 'Credits & places', 'Keywords', 'Deliver']);
    expect(groups[0]!.features.map((f) => f.key)).toEqual(['fast', 'report', 'browse', 'find']);
  });
});

describe('media and visible steps', () => {
  it.each([
    ['auto', { stills: 0, clips: 0 }, { stills: true, video: false }],
    ['auto', { stills: 0, clips: 3 }, { stills: false, video: true }],
    ['auto', { stills: 2, clips: 3 }, { stills: true, video: true }],
    ['stills', { stills: 0, clips: 3 }, { stills: true, video: false }],
  ] as const)('%s with %j shows %j', (media, counts, shown) => {
    expect(mediaShown(media, counts)).toEqual(shown);
  });

  it('hides step 7 in a clips-only job and keeps step 5 only while the keywords part is on', () => {
    const clips = ctx({ counts: { stills: 0, clips: 5 } });
    expect(visibleSteps(clips)).toEqual([0, 1, 2, 3, 4, 5, 6, 8]);
    const noKeywords = ctx({ counts: { stills: 0, clips: 5 }, workspace: withPart(clips, 'keywords', false) });
    // Speech in clips is shown (on by default, video matches), so step 6 stays.
    expect(visibleSteps(noKeywords)).toEqual([0, 1, 2, 3, 4, 6, 8]);
  });

  it('with the location part off numbers step 4 second, and a hidden step 2 moves on to it', () => {
    const c = ctx({ workspace: withPart(ctx(), 'location', false) });
    const visible = visibleSteps(c);
    expect(visible[1]).toBe(4);
    expect(stepAfterHidden(2, visible)).toBe(4);
    expect(stepAfterHidden(8, [0, 1])).toBe(0);
  });

  it('keeps step 4 for a shown feature of its own when the credits part is off', () => {
    const base = ctx({}, { start: 'essentials' });
    const off = { ...base, workspace: withPart(base, 'credits', false) };
    expect(visibleSteps(off)).toContain(4); // Sensitive locations is essential
    const allOff = { ...off, workspace: { ...off.workspace!, features: { protect: false, shapes: false } } };
    expect(visibleSteps(allOff)).not.toContain(4);
  });
});

describe('switched on and shown', () => {
  it('starts with only the essential features under "essentials", and a feature in use stays shown', () => {
    const c = ctx({ counts: { stills: 5, clips: 5 } }, { start: 'essentials' });
    expect(OPTIONAL_FEATURES.filter((f) => isFeatureOn(f.id, c)).map((f) => f.id)).toEqual(['protect', 'pick']);
    const used = { ...c, inUse: inUseFrom({ faceNaming: true }), workspace: withFeature(c, 'people', false) };
    expect(isFeatureShown(feature('people'), used)).toBe(true);
    expect(featureBadge(feature('people'), used)).toBe('In use');
  });

  it('lets the job entry win over the preference, and the preference over the default', () => {
    const c = ctx({}, { features: { watch: false, crew: true }, start: 'essentials' });
    expect(isFeatureOn('watch', c)).toBe(false);
    expect(isFeatureOn('crew', c)).toBe(true);
    expect(isFeatureOn('watch', { ...c, workspace: withFeature(c, 'watch', true) })).toBe(true);
  });

  it('gives a feature of the other media the badge, no check box and no dialog entry', () => {
    const c = ctx({ workspace: { ...ctx().workspace!, media: 'stills', parts: { location: true, credits: true, keywords: true }, features: {} } });
    const logs = feature('logs');
    expect(featureBadge(logs, c)).toBe('Video');
    expect(hasShowCheckbox(logs, c)).toBe(false);
    expect(dialogFeatures(c).some((d) => d.feature.key === 'logs')).toBe(false);
    expect(featurePlace(logs, c)).toBe('Step 9 · Deliver stills · video');
  });

  it('says where a feature lives and when its button works', () => {
    const c = ctx({ workspace: withPart(ctx(), 'location', false) });
    expect(featurePlace(feature('pins'), c)).toBe('Check the map (hidden in this job)');
    expect(featurePlace(feature('shapes'), c)).toBe('Step 2 · Credits & places');
    expect(featurePlace(feature('fast'), c)).toBe('Job overview');
    const none = { hasFolders: false, previewsExist: false };
    expect(featureButton(feature('find'), none)).toEqual({ label: 'Open Find', disabled: false });
    expect(featureButton(feature('watch'), none)).toEqual({ label: 'Go there', disabled: true });
    expect(featureButton(feature('pick'), { hasFolders: true, previewsExist: false })).toEqual({ label: 'Open Pick selects', disabled: false });
    expect(featureButton(feature('report'), none)).toEqual({ label: 'Make a shoot report', disabled: false });
  });
});

describe('running features and new-job defaults', () => {
  it('switches an off feature on in the job and goes to its step, shown now without the keywords part', () => {
    const base = ctx({ counts: { stills: 0, clips: 4 } });
    const c = { ...base, workspace: { ...withPart(base, 'keywords', false), features: { transcribe: false, people: false } } };
    expect(visibleSteps(c)).not.toContain(6);
    const run = runFeature(feature('transcribe'), c, { previewsExist: false, hasFiles: true });
    expect(run.action).toEqual({ kind: 'go', step: 6, anchor: 'f-transcribe' });
    expect(run.workspace!.features.transcribe).toBe(true);
    expect(visibleSteps({ ...c, workspace: run.workspace })).toContain(6);
  });

  it.each([
    ['pick', { previewsExist: true, hasFiles: true }, { kind: 'picker' }],
    ['pick', { previewsExist: false, hasFiles: true }, { kind: 'go', step: 5, anchor: '' }],
    ['report', { previewsExist: false, hasFiles: false }, { kind: 'none' }],
    ['find', { previewsExist: false, hasFiles: false }, { kind: 'find' }],
    ['fast', { previewsExist: false, hasFiles: false }, { kind: 'go', step: -1, anchor: 'f-fast' }],
  ] as const)('runs %s', (key, job, action) => {
    const run = runFeature(feature(key), ctx(), job);
    expect(run.action).toEqual(action);
    expect(run.workspace).toBeNull();
  });

  it('keeps the parts out of the preferences for new jobs', () => {
    const c = ctx({ counts: { stills: 3, clips: 0 } });
    const ws = { ...withPart(c, 'location', false), media: 'both' as const, features: { crew: false } };
    const p = prefsForNewJobs({ ...c, workspace: ws });
    expect(p).toMatchObject({ asked: true, media: 'both', start: 'everything' });
    expect(p.features.crew).toBe(false);
    expect(p.features.logs).toBe(true);
    expect(Object.keys(p)).toEqual(['asked', 'media', 'start', 'features']);
  });

  it('describes the media choices from the counts', () => {
    expect(mediaChoices({ stills: 12, clips: 1 }).map((m) => m.description)).toEqual([
      '12 stills, 1 clip: shows whatever the job has',
      'Hides the video steps and exports (1 clip stay in the job)',
      'Hides the stills steps (12 stills stay in the job)',
      'Stills and video, even before there are files of each',
    ]);
    expect(mediaChoices({ stills: 0, clips: 0 })[1]!.description).toBe('Hides everything to do with video');
  });
});
