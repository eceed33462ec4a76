import { describe, expect, it } from 'vitest';
import type { PickMark } from '../core/picks';
import { accept, giveStars, popUndo, pushUndo, toggleReject, UNDO_LIMIT, unmark } from './marks';

const m = (path: string, stars = 0, rejected = false): PickMark => ({ path, stars, rejected });

describe('marks given to the targets', () => {
  it.each([
    ['stars take a rejection away', () => giveStars([m('a', 0, true)], 3), [m('a', 3)], '★★★'],
    ['no stars leave a rejection as it is', () => giveStars([m('a', 0, true)], 0), [m('a', 0, true)], 'Stars cleared'],
    ['stars on several frames', () => giveStars([m('a'), m('b', 2)], 4), [m('a', 4), m('b', 4)], '★★★★ on 2 frames'],
    ['no stars on several', () => giveStars([m('a', 1), m('b', 2)], 0), [m('a'), m('b')], 'No stars on 2 frames'],
    ['reject clears the stars', () => toggleReject([m('a', 5)]), [m('a', 0, true)], '✕ Discarded'],
    ['reject when only some are rejected rejects them all', () => toggleReject([m('a', 0, true), m('b', 2)]), [m('a', 0, true), m('b', 0, true)], 'Rejected 2 frames'],
    ['reject when all are rejected brings them back', () => toggleReject([m('a', 0, true)]), [m('a')], 'Brought back'],
    ['bring several back', () => toggleReject([m('a', 0, true), m('b', 0, true)]), [m('a'), m('b')], 'Brought back 2 frames'],
    ['accept gives one star to a frame without, keeps others', () => accept([m('a', 0, true), m('b', 4)]), [m('a', 1), m('b', 4)], '✓ Accepted 2 frames'],
    ['accept one', () => accept([m('a')]), [m('a', 1)], '✓ Accepted'],
    ['unmark', () => unmark([m('a', 3), m('b', 0, true)]), [m('a'), m('b')], 'Unmarked'],
  ])('%s', (_, run, marks, toast) => {
    const change = run();
    expect(change.marks).toEqual(marks);
    expect(change.toast).toBe(toast);
  });
});

describe('the undo stack', () => {
  it('keeps the last 200 entries and undoes the latest first', () => {
    let stack: PickMark[][] = [];
    for (let i = 0; i < UNDO_LIMIT + 25; i++) stack = pushUndo(stack, [m(`f${i}`, i % 6)]);
    expect(stack).toHaveLength(200);
    expect(stack[0]![0]!.path).toBe('f25');
    const u = popUndo(stack)!;
    expect(u.marks).toEqual([m('f224', 224 % 6)]);
    expect(u.stack).toHaveLength(199);
    expect(popUndo([])).toBeNull();
  });
});
