import { describe, expect, it } from 'vitest';
import { cellsPerRow, escapeStep, pickCommand } from './keys';

const press = (key: string, o: { shift?: boolean; ctrl?: boolean; meta?: boolean } = {}) => ({ key, shiftKey: !!o.shift, ctrlKey: !!o.ctrl, metaKey: !!o.meta, altKey: false });

describe('the escape chain', () => {
  const calm = { zoomed: false, fullscreen: false, selection: 0, view: 'one' as const, unsavedStars: 0 };
  it.each([
    ['a zoomed picture returns to fit first', { ...calm, zoomed: true, fullscreen: true, unsavedStars: 3 }, 'unzoom'],
    ['then full screen ends', { ...calm, fullscreen: true, selection: 2 }, 'leave-fullscreen'],
    ['then the grid selection clears', { ...calm, selection: 2, view: 'grid' as const }, 'clear-selection'],
    ['then another view returns to One', { ...calm, view: 'burst' as const, unsavedStars: 1 }, 'view-one'],
    ['with unsaved stars the sheet asks, never closing silently', { ...calm, unsavedStars: 1 }, 'ask-save'],
    ['else the screen closes', calm, 'close'],
  ])('%s', (_, state, step) => {
    expect(escapeStep(state)).toBe(step);
  });
});

describe('the keys', () => {
  it.each([
    [press('4'), false, { kind: 'stars', n: 4 }],
    [press('0'), false, { kind: 'stars', n: 0 }],
    [press('Backspace'), false, { kind: 'reject' }],
    [press('Enter'), false, { kind: 'accept' }],
    [press('Enter'), true, null],
    [press('z', { ctrl: true }), false, { kind: 'undo' }],
    [press('z', { meta: true }), false, { kind: 'undo' }],
    [press('Z', { shift: true }), false, { kind: 'zoom', level: 2 }],
    [press(' '), false, { kind: 'zoom', level: 1 }],
    [press('ArrowDown'), true, { kind: 'row', by: 1 }],
    [press('ArrowDown'), false, { kind: 'step', by: 1, keepSelection: false }],
    [press('ArrowRight', { shift: true }), true, { kind: 'step', by: 1, keepSelection: true }],
    [press('a', { ctrl: true }), true, { kind: 'select-all' }],
    [press('a', { ctrl: true }), false, null],
    [press('?'), false, { kind: 'toggle', what: 'sheet' }],
  ])('%j in the grid %s', (e, grid, command) => {
    expect(pickCommand(e, grid)).toEqual(command);
  });

  it('cells per row from the grid and cell widths, 6 when unknown', () => {
    expect(cellsPerRow(1200, 170)).toBe(7);
    expect(cellsPerRow(null, 170)).toBe(6);
  });
});
