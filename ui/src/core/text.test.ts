import { describe, expect, it } from 'vitest';
import { readingLine } from './text';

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
