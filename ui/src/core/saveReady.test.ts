import { describe, expect, it } from 'vitest';
import { readyItems, readyQuestion } from './saveReady';

describe("save everything that's ready", () => {
  it('lists what is waiting and offered, in saving order', () => {
    const counts = { positions: 3, credits: 0, keywords: 1 };
    expect(readyItems(counts, () => true)).toEqual([
      { kind: 'positions', files: 3 },
      { kind: 'keywords', files: 1 },
    ]);
    // Nothing a feature can't save yet counts as ready.
    expect(readyItems(counts, (k) => k === 'keywords')).toEqual([{ kind: 'keywords', files: 1 }]);
    expect(readyItems(counts, () => false)).toEqual([]);
  });

  it('asks with the list in the user\'s words', () => {
    expect(readyQuestion([{ kind: 'positions', files: 3 }, { kind: 'credits', files: 1 }, { kind: 'keywords', files: 1200 }])).toBe(
      "Save positions for 3 files, credits and places for 1 file, keywords and captions for 1,200 files into the files now? An untouched copy of each file is kept the first time it's changed.",
    );
  });
});
