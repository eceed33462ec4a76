import { describe, expect, it } from 'vitest';
import { readingLine, readingLines } from './text';

describe('the line while the folders are read', () => {
  it.each([
    [[{ stage: 'photos', done: 0, total: 0 }], 'Reading the folders…'],
    [[{ stage: 'photos', done: 40, total: 1085 }], 'Reading the folders… 40 of 1,085 photos'],
    [[{ stage: 'photos', done: 1, total: 1 }, { stage: 'clips', done: 0, total: 2 }], 'Reading the folders… 1 of 1 photo, 0 of 2 clips'],
    [[{ stage: 'Merging the job', done: 0, total: 0 }], 'Merging the job…'],
  ])('%j reads "%s"', (stages, line) => {
    expect(readingLine(stages)).toBe(line);
  });
});

describe('the lines of the reading, stage by stage', () => {
  it.each([
    [[], ['Reading files…']],
    [[{ stage: 'clip GPS', done: 0, total: 2 }], ['Reading files…', 'Reading clip GPS: 0 of 2']],
    [
      [
        { stage: 'clips', done: 3, total: 1200 },
        { stage: 'photos', done: 1500, total: 2000 },
      ],
      ['Reading photos: 1,500 of 2,000', 'Reading clips: 3 of 1,200'],
    ],
    [[{ stage: 'Merging the job', done: 0, total: 0 }], ['Reading files…', 'Merging the job…']],
    // A scan that found nothing to read says nothing, never "0 of 0".
    [[{ stage: 'photos', done: 0, total: 0 }], ['Reading files…']],
    [
      [
        { stage: 'photos', done: 0, total: 0 },
        { stage: 'clips', done: 2, total: 9 },
      ],
      ['Reading clips: 2 of 9'],
    ],
  ])('%j', (stages, lines) => {
    expect(readingLines(stages).map((l) => l.text)).toEqual(lines);
  });
});
