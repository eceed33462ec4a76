import { describe, expect, it } from 'vitest';
import { readyItems, readyQuestion } from './saveReady';

describe("save everything that's ready", () => {
  it('lists what is waiting, in saving order, of the kinds some feature offers', () => {
    expect(readyItems({ keywords: 1, credits: 0, positions: 3 })).toEqual([
      { kind: 'positions', files: 3 },
      { kind: 'keywords', files: 1 },
    ]);
    // Nothing a feature can't save yet counts as ready: it gives no count.
    expect(readyItems({ keywords: 1 })).toEqual([{ kind: 'keywords', files: 1 }]);
    expect(readyItems({})).toEqual([]);
  });

  it('asks with the list in the user\'s words', () => {
    expect(readyQuestion([{ kind: 'positions', files: 3 }, { kind: 'credits', files: 1 }, { kind: 'keywords', files: 1200 }])).toBe(
      "Save positions for 3 files, credits and places for 1 file, keywords and captions for 1,200 files into the files now? An untouched copy of each file is kept the first time it's changed.",
    );
  });
});
