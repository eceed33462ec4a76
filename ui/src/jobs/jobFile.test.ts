import { describe, expect, it } from 'vitest';
import { openedLine } from './jobFile';

describe('the log line of a job opened', () => {
  it('says when it was saved only when the file says so readably', () => {
    expect(openedLine('2024-05-03T17:42:10.512Z')).toMatch(/^Opened the job saved .*\d.*\.$/);
    expect(openedLine('')).toBe('Opened the job.');
    expect(openedLine('yesterday')).toBe('Opened the job.');
  });
});
