import { describe, expect, it } from 'vitest';
import { newJob } from '../core/job';
import { isSet, jobEdits, pastedOnto, withEdits, withValue, type TouchUp } from './settings';

describe('touch-up settings in the job', () => {
  it.each<[string, TouchUp | undefined, boolean]>([
    ['no entry', undefined, false],
    ['an empty object', {}, false],
    ['every value zero', { exposure: 0, contrast: 0, temp: 0, tint: 0, straighten: 0 }, false],
    ['a tint of 0 alone', { tint: 0 }, false],
    ['a temperature and a tint of 0', { temp: 4800, tint: 0 }, true],
    ['one non-zero value', { exposure: 0, shadows: -0.2 }, true],
    ['a crop alone', { crop: { x: 0.1, y: 0.1, w: 0.5, h: 0.5 } }, true],
  ])('%s counts as set: %s', (_, s, set) => {
    expect(isSet(s)).toBe(set);
  });

  it('a slider at 0 removes its key, except tint, which keeps its 0', () => {
    const s: TouchUp = { exposure: 0.5, temp: 5200, tint: 12 };
    expect(withValue(s, 'exposure', 0)).toEqual({ temp: 5200, tint: 12 });
    expect(withValue(s, 'tint', 0)).toEqual({ exposure: 0.5, temp: 5200, tint: 0 });
    expect(withValue({}, 'contrast', -0.25)).toEqual({ contrast: -0.25 });
  });

  it('stores set settings, removes the entry of settings that are all zero, and keeps the other pictures', () => {
    let j = withEdits(newJob(), { '/s/a.dng': { exposure: 0.3 }, '/s/b.dng': { temp: 5000, tint: 0 } });
    expect(j.kept.edits).toEqual({ '/s/a.dng': { exposure: 0.3 }, '/s/b.dng': { temp: 5000, tint: 0 } });
    j = withEdits(j, { '/s/a.dng': { exposure: 0, contrast: 0 }, '/s/b.dng': null });
    expect(j.kept.edits).toEqual({});
    // What another build wrote under a picture is read strictly: junk drops out, an all-zero entry counts as untouched.
    j = { ...j, kept: { ...j.kept, edits: { '/s/c.dng': { exposure: '1', shadows: 0.2, crop: { x: 0, y: 0, w: 'x', h: 1 } }, '/s/d.dng': { tint: 0 }, '/s/e.dng': 3 } } };
    expect(jobEdits(j)).toEqual({ '/s/c.dng': { shadows: 0.2 } });
  });

  it.each<[string, TouchUp | undefined, TouchUp, TouchUp]>([
    ['a target with a crop keeps it', { exposure: 1, crop: { x: 0.2, y: 0.2, w: 0.5, h: 0.5 } }, { contrast: 0.2 }, { contrast: 0.2, crop: { x: 0.2, y: 0.2, w: 0.5, h: 0.5 } }],
    ['the source crop never travels', undefined, { contrast: 0.2, crop: { x: 0.1, y: 0.1, w: 0.3, h: 0.3 } }, { contrast: 0.2 }],
    ['the target\u2019s crop wins over the source\u2019s', { crop: { x: 0, y: 0, w: 0.9, h: 0.9 } }, { temp: 6000, crop: { x: 0.5, y: 0.5, w: 0.2, h: 0.2 } }, { temp: 6000, crop: { x: 0, y: 0, w: 0.9, h: 0.9 } }],
  ])('pasting: %s', (_, target, copied, expected) => {
    expect(pastedOnto(target, copied)).toEqual(expected);
  });
});
