import { describe, expect, it } from 'vitest';
import { keyLabel, shortcutFor, type KeyPress, type ShortcutContext } from './keys';

const idle: ShortcutContext = {
  hasFolders: true,
  busy: false,
  picker: false,
  editor: false,
  viewer: false,
  dialog: false,
  confirm: false,
  overlay: false,
  findOpen: false,
  customiseOpen: false,
  palette: false,
  onReviewStep: false,
  visibleCount: 4,
};

const press = (key: string, more: Partial<KeyPress> = {}): KeyPress => ({
  key,
  ctrlKey: true,
  metaKey: false,
  shiftKey: false,
  altKey: false,
  ...more,
});

describe('shortcuts', () => {
  it('labels use Ctrl', () => {
    expect(keyLabel('K')).toBe('Ctrl+K');
    expect(keyLabel('F', true)).toBe('Ctrl+Shift+F');
  });

  it.each<[string, KeyPress, Partial<ShortcutContext>, unknown]>([
    ['Ctrl+K', press('k'), {}, { kind: 'palette' }],
    ['Ctrl+K over an overlay', press('k'), { overlay: true, palette: true }, { kind: 'palette' }],
    ['the command key works too', press('k', { ctrlKey: false, metaKey: true }), {}, { kind: 'palette' }],
    ['Ctrl+Shift+K is not the palette', press('K', { shiftKey: true }), {}, null],
    ['Ctrl+Alt+K is not the palette', press('k', { altKey: true }), {}, null],
    ['Ctrl+0', press('0'), {}, { kind: 'overview' }],
    ['Ctrl+0 under the palette', press('0'), { palette: true }, null],
    ['Ctrl+B', press('b'), {}, { kind: 'browse' }],
    ['Ctrl+B without folders', press('b'), { hasFolders: false }, null],
    ['Ctrl+2', press('2'), {}, { kind: 'step', index: 1 }],
    ['Ctrl+5 beyond the visible steps', press('5'), {}, null],
    ['Ctrl+2 while the picker is open', press('2'), { picker: true }, null],
    ['Ctrl+N', press('n'), {}, { kind: 'new-job' }],
    ['Ctrl+N while the picker is open', press('n'), { picker: true }, { kind: 'swallow' }],
    ['Ctrl+O while busy', press('o'), { busy: true }, { kind: 'swallow' }],
    ['Ctrl+Shift+N', press('N', { shiftKey: true }), {}, { kind: 'new-window' }],
    ['Ctrl+Shift+N in a dialog', press('N', { shiftKey: true }), { dialog: true }, { kind: 'swallow' }],
    ['Ctrl+Shift+F with an overlay open', press('F', { shiftKey: true }), { overlay: true }, { kind: 'find' }],
    ['plain letters', press('k', { ctrlKey: false }), {}, null],
    ['Escape closes Find', press('Escape', { ctrlKey: false }), { findOpen: true, overlay: true }, { kind: 'escape' }],
    ['Escape leaves the picker alone', press('Escape', { ctrlKey: false }), { findOpen: true, picker: true }, null],
    ['Escape with nothing to close', press('Escape', { ctrlKey: false }), {}, null],
    ['? on the review step', press('?', { ctrlKey: false, shiftKey: true }), { onReviewStep: true }, { kind: 'review-keys' }],
    ['? typed into a field', press('?', { ctrlKey: false, inTextField: true }), { onReviewStep: true }, null],
  ])('%s', (_name, ev, ctx, want) => {
    expect(shortcutFor(ev, { ...idle, ...ctx })).toEqual(want);
  });
});
