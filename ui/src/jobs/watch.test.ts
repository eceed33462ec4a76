import { describe, expect, it } from 'vitest';
import { afterPoll, type WatchState } from './watch';

const sig = (files: number, bytes: number, newest = 0) => ({ files, bytes, newest });

describe('watching the folders', () => {
  it('reads them again once the same new signature comes back twice in a row', () => {
    let state: WatchState = { read: null, seen: null };
    const polls = [sig(10, 100), sig(10, 100, 9), sig(11, 150), sig(12, 200), sig(12, 200), sig(12, 200)];
    const reads = polls.map((s) => {
      const next = afterPoll(state, s);
      state = next.state;
      return next.read;
    });
    // The first answer is what was read; a newer time alone is no change; a copy still growing waits.
    expect(reads).toEqual([false, false, false, false, true, false]);
  });

  it('a change that goes back before it settles reads nothing', () => {
    const read = sig(10, 100);
    const once = afterPoll({ read, seen: null }, sig(11, 150));
    expect(afterPoll(once.state, read)).toEqual({ state: { read, seen: null }, read: false });
  });
});
