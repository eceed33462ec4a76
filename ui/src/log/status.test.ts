import { describe, expect, it } from 'vitest';
import { statusView } from './status';

describe('status bar', () => {
  it.each([
    ['busy with progress', { label: 'Making previews', progress: { done: 3, total: 1200 } }, null, 5, 0,
      { kind: 'busy', text: 'Making previews: 3 of 1,200', progress: { done: 3, total: 1200 } }],
    ['busy without progress', { label: 'Reading folders', progress: null }, null, 0, 0,
      { kind: 'busy', text: 'Reading folders…', progress: null }],
    ['nothing to say', null, null, 0, 0, { kind: 'hidden' }],
    ['previews and problems', null, { done: 2, total: 9 }, 12, 1,
      { kind: 'quiet', previews: 'Making previews in the background: 2 of 9 · ', problems: '1 problem ·', entries: '12 log entries' }],
    ['log only', null, null, 3, 2, { kind: 'quiet', previews: null, problems: '2 problems ·', entries: '3 log entries' }],
    ['one entry', null, null, 1, 0, { kind: 'quiet', previews: null, problems: null, entries: '1 log entry' }],
  ] as const)('%s', (_name, busy, previews, entries, problems, view) => {
    expect(statusView(busy, previews, entries, problems)).toEqual(view);
  });
});
