// The picker's keys: what each press asks of the screen. Pure; the screen tells whether the grid
// shows, and carries the command out. Ctrl stands for the command key, which is taken too.

export type PickCommand =
  | { kind: 'stars'; n: number }
  | { kind: 'reject' }
  | { kind: 'accept' }
  | { kind: 'unmark' }
  | { kind: 'undo' }
  | { kind: 'step'; by: number; keepSelection: boolean }
  | { kind: 'row'; by: number }
  | { kind: 'first' }
  | { kind: 'last' }
  | { kind: 'next-unrated' }
  | { kind: 'burst-start' }
  | { kind: 'burst-end' }
  | { kind: 'view'; view: View }
  | { kind: 'zoom'; level: 1 | 2 }
  | { kind: 'zoom-in' }
  | { kind: 'zoom-out' }
  | { kind: 'toggle'; what: 'fullscreen' | 'focus' | 'camera' | 'histogram' | 'overlay' | 'sheet' }
  | { kind: 'select-all' }
  | { kind: 'escape' };

export type View = 'one' | 'compare' | 'burst' | 'grid';

export interface PickKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
}

/** The command of a key press, or null to leave the key alone. */
export function pickCommand(e: PickKey, grid: boolean): PickCommand | null {
  const mod = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (mod) {
    if (k === 'z' && !e.shiftKey) return { kind: 'undo' };
    if (k === 'a' && grid) return { kind: 'select-all' };
    return null;
  }
  if (e.altKey) return null;
  if (/^[0-5]$/.test(e.key)) return { kind: 'stars', n: Number(e.key) };
  switch (k) {
    case 'x':
    case 'Backspace':
    case 'Delete':
      return { kind: 'reject' };
    case 'p':
    case 'a':
      return { kind: 'accept' };
    case 'Enter':
      return grid ? null : { kind: 'accept' };
    case 'u':
      return { kind: 'unmark' };
    case 'ArrowRight':
    case 'j':
      return { kind: 'step', by: 1, keepSelection: e.shiftKey };
    case 'ArrowLeft':
    case 'k':
      return { kind: 'step', by: -1, keepSelection: e.shiftKey };
    case 'ArrowDown':
      return grid ? { kind: 'row', by: 1 } : { kind: 'step', by: 1, keepSelection: e.shiftKey };
    case 'ArrowUp':
      return grid ? { kind: 'row', by: -1 } : { kind: 'step', by: -1, keepSelection: e.shiftKey };
    case 'Home':
      return { kind: 'first' };
    case 'End':
      return { kind: 'last' };
    case 'n':
      return { kind: 'next-unrated' };
    case '[':
      return { kind: 'burst-start' };
    case ']':
      return { kind: 'burst-end' };
    case 'e':
      return { kind: 'view', view: 'one' };
    case 'c':
      return { kind: 'view', view: 'compare' };
    case 'b':
      return { kind: 'view', view: 'burst' };
    case 'g':
      return { kind: 'view', view: 'grid' };
    case 'z':
    case ' ':
      return { kind: 'zoom', level: e.shiftKey ? 2 : 1 };
    case '+':
    case '=':
      return { kind: 'zoom-in' };
    case '-':
      return { kind: 'zoom-out' };
    case 'f':
      return { kind: 'toggle', what: 'fullscreen' };
    case 'o':
      return { kind: 'toggle', what: 'focus' };
    case 'i':
      return { kind: 'toggle', what: 'camera' };
    case 'h':
      return { kind: 'toggle', what: 'histogram' };
    case 'Tab':
      return { kind: 'toggle', what: 'overlay' };
    case '?':
      return { kind: 'toggle', what: 'sheet' };
    case 'Escape':
      return { kind: 'escape' };
    default:
      return null;
  }
}

/** Cells per row of the grid: round(grid width / (cell width + 6)), 6 when unknown. */
export function cellsPerRow(gridWidth: number | null, cellWidth: number | null): number {
  if (!gridWidth || !cellWidth) return 6;
  return Math.max(1, Math.round(gridWidth / (cellWidth + 6)));
}

/** What Escape does next, in the order of the chain. */
export type EscapeStep = 'unzoom' | 'leave-fullscreen' | 'clear-selection' | 'view-one' | 'ask-save' | 'close';

export function escapeStep(s: { zoomed: boolean; fullscreen: boolean; selection: number; view: View; unsavedStars: number }): EscapeStep {
  if (s.zoomed) return 'unzoom';
  if (s.fullscreen) return 'leave-fullscreen';
  if (s.selection > 0) return 'clear-selection';
  if (s.view !== 'one') return 'view-one';
  return s.unsavedStars > 0 ? 'ask-save' : 'close';
}

/** The key sheet: each row a key and what it does, with Ctrl for the command key. */
export const KEY_SHEET: readonly [string, string][] = [
  ['1 – 5, 0', 'Stars, or none'],
  ['X, Backspace, Delete', 'Discard or bring back'],
  ['P, A, Enter', 'Accept (1 star when it has none)'],
  ['U', 'Unmark'],
  ['Ctrl+Z', 'Undo'],
  ['→ J, ← K', 'Next, previous (Shift keeps the selection)'],
  ['↑ ↓', 'Previous, next (a row in the grid)'],
  ['Home, End', 'First, last frame'],
  ['N', 'Next unrated frame'],
  ['[ ]', 'Start of the burst, after the burst'],
  ['E, C, B, G', 'One, Compare, Burst, Grid'],
  ['Z, Space', '100% at the focus point (Shift: 200%)'],
  ['+ −', 'Zoom in, out'],
  ['Ctrl+wheel', 'Zoom around the pointer; the wheel pans'],
  ['F', 'Full screen'],
  ['O, I, H', 'Focus box, camera line, histogram'],
  ['Tab', 'Show or hide the overlay'],
  ['Ctrl+A', 'Select every frame shown (grid)'],
  ['Esc', 'Back out one step; closes at the end'],
  ['?', 'This sheet'],
];
