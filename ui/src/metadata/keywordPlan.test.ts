import { describe, expect, it } from 'vitest';
import { dateline, keywordPlan, peopleIn, wantedKeywords, withDateline } from './keywordPlan';

describe('keyword plans', () => {
  it.each([
    ['keep: a keyword already there is not added, nor owned', ['Lion', 'Tree'], ['lion', 'Sky'], [], 'keep', ['Sky'], [], ['Sky']],
    ['keep: only owned keywords no longer wanted go', ['Lion', 'Tree', 'Bush'], ['Lion'], ['Tree'], 'keep', [], ['Tree'], []],
    ['replace: every keyword not wanted goes', ['Lion', 'Bush', 'Tree'], ['Lion'], [], 'replace', [], ['Bush', 'Tree'], []],
    ['keep: owned spelling is kept, repeats dropped', ['sky'], ['Sky', 'Dust', 'dust'], ['Sky'], 'keep', ['Dust'], [], ['Sky', 'Dust']],
    ['keep: an owned keyword not in the file is not removed', ['Lion'], ['Lion'], ['Tree'], 'keep', [], [], ['Tree']],
  ] as const)('%s', (_, existing, wanted, owned, mode, add, remove, ownedAfter) => {
    expect(keywordPlan(existing, wanted, owned, mode)).toEqual({ add, remove, ownedAfter });
  });
});

describe('people and wanted keywords', () => {
  const people = {
    on: true,
    faces: [{ id: 'f1', path: '/a/1.jpg' }, { id: 'f2', path: '/a/1.jpg' }, { id: 'f3', path: '/a/2.jpg' }],
    groups: [{ name: ' Ann ', faces: ['f1', 'f2'] }, { name: 'Ben', faces: ['f3'] }, { name: '', faces: ['f1'] }],
    nameKeywords: true,
  };
  it('names each group with a face in the still once; none when people is off', () => {
    expect(peopleIn('/a/1.jpg', people)).toEqual(['Ann']);
    expect(peopleIn('/a/1.jpg', { ...people, on: false })).toEqual([]);
  });
  it('a named person is also a keyword when names go in as keywords', () => {
    expect(wantedKeywords(['elephant', ' Elephant', ''], ['Ann'], true)).toEqual(['elephant', 'Ann']);
    expect(wantedKeywords(['elephant'], ['Ann'], false)).toEqual(['elephant']);
  });
});

describe('datelines', () => {
  it('places without repeats, then the date in British order; never twice', () => {
    const line = dateline(['Dam hide', 'Sabi Sand', 'Sabi Sand', '', 'South Africa'], '2026:10:02 06:10:00');
    expect(line).toBe('Dam hide, Sabi Sand, South Africa, 2 October 2026');
    const once = withDateline('Herd at dawn', line);
    expect(once).toBe('Dam hide, Sabi Sand, South Africa, 2 October 2026. Herd at dawn');
    expect(withDateline(once, line)).toBe(once);
  });
});
