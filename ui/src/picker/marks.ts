// What a key press does to the frames it targets: stars, reject or bring back, accept, unmark,
// each with its toast, and the undo stack of earlier marks. Pure: the screen hands in the
// targets' marks and applies what comes back; a rejected frame never keeps its stars.

import type { PickMark } from '../core/picks';

/** The undo stack's size: the oldest entry goes when a 201st arrives. */
export const UNDO_LIMIT = 200;

/** The stars "Accept" gives a frame without any. */
export const DEFAULT_STARS = 1;

export interface MarkChange {
  marks: PickMark[];
  toast: string;
}

const stars = (n: number) => '★'.repeat(n);

/** Every target gets `n` stars; stars take a rejection away. */
export function giveStars(targets: readonly PickMark[], n: number): MarkChange {
  const marks = targets.map((t) => ({ path: t.path, stars: n, rejected: n > 0 ? false : t.rejected }));
  const many = targets.length > 1;
  const toast = n > 0 ? (many ? `${stars(n)} on ${targets.length} frames` : stars(n)) : many ? `No stars on ${targets.length} frames` : 'Stars cleared';
  return { marks, toast };
}

/** Reject: when not every target is rejected they all are (and lose their stars); else all come back. */
export function toggleReject(targets: readonly PickMark[]): MarkChange {
  const all = targets.length > 0 && targets.every((t) => t.rejected);
  const many = targets.length > 1;
  if (all) {
    return { marks: targets.map((t) => ({ path: t.path, stars: 0, rejected: false })), toast: many ? `Brought back ${targets.length} frames` : 'Brought back' };
  }
  return { marks: targets.map((t) => ({ path: t.path, stars: 0, rejected: true })), toast: many ? `Rejected ${targets.length} frames` : '✕ Discarded' };
}

/** Accept: not rejected, and the default stars for a frame without any. */
export function accept(targets: readonly PickMark[]): MarkChange {
  return {
    marks: targets.map((t) => ({ path: t.path, stars: t.stars > 0 ? t.stars : DEFAULT_STARS, rejected: false })),
    toast: targets.length > 1 ? `✓ Accepted ${targets.length} frames` : '✓ Accepted',
  };
}

/** Unmark: no stars, not rejected. */
export function unmark(targets: readonly PickMark[]): MarkChange {
  return { marks: targets.map((t) => ({ path: t.path, stars: 0, rejected: false })), toast: 'Unmarked' };
}

/** The undo stack: each entry the earlier marks of the frames one change touched. */
export function pushUndo(stack: readonly (readonly PickMark[])[], before: readonly PickMark[]): PickMark[][] {
  const next = [...stack.map((e) => [...e]), [...before]];
  return next.length > UNDO_LIMIT ? next.slice(next.length - UNDO_LIMIT) : next;
}

/** The marks to restore and the stack without them; null when there is nothing to undo. */
export function popUndo(stack: readonly (readonly PickMark[])[]): { marks: PickMark[]; stack: PickMark[][] } | null {
  if (stack.length === 0) return null;
  return { marks: [...stack[stack.length - 1]!], stack: stack.slice(0, -1).map((e) => [...e]) };
}
