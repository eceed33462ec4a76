// Keyboard shortcuts of a window: how a key press maps to a frame action, and
// how shortcuts are labelled on this platform (Ctrl, not the command key).
// The mapping is pure: the caller tells which layers are open and whether a
// task is busy; nothing here reads the DOM.

/** Label of a shortcut as shown in tooltips, hints and the palette. */
export function keyLabel(key: string, shift = false): string {
  return shift ? `Ctrl+Shift+${key}` : `Ctrl+${key}`;
}

/** What a key press asks of the frame. */
export type ShortcutAction =
  | { kind: 'palette' }
  | { kind: 'overview' }
  | { kind: 'browse' }
  | { kind: 'step'; index: number } // index into the visible steps, 0-based
  | { kind: 'open-job' }
  | { kind: 'new-job' }
  | { kind: 'new-window' }
  | { kind: 'find' }
  | { kind: 'escape' }
  | { kind: 'review-keys' }
  | { kind: 'swallow' }; // eaten without effect

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  /** True when the key was typed into a text field. */
  inTextField?: boolean;
}

export interface ShortcutContext {
  hasFolders: boolean;
  busy: boolean; // a task is busy or the folders are being read
  picker: boolean;
  editor: boolean;
  viewer: boolean;
  dialog: boolean; // customise dialog or another modal dialog
  confirm: boolean; // one of the confirmation dialogs
  overlay: boolean; // find, offload, briefing packs, phone, problem report …
  findOpen: boolean;
  customiseOpen: boolean;
  palette: boolean;
  onReviewStep: boolean; // the steps screen shows step 6
  visibleCount: number;
}

/** Maps one key press to the frame's action, or null to leave it alone. */
export function shortcutFor(ev: KeyPress, ctx: ShortcutContext): ShortcutAction | null {
  const mod = ev.ctrlKey || ev.metaKey;
  const key = ev.key.length === 1 ? ev.key.toLowerCase() : ev.key;

  if (!mod) {
    if (key === 'Escape') {
      if (ctx.picker || ctx.editor || ctx.palette || ctx.confirm) return null;
      if (ctx.findOpen || ctx.customiseOpen) return { kind: 'escape' };
      return null;
    }
    if (ev.key === '?' && ctx.onReviewStep && !ev.inTextField && !ev.altKey) {
      if (ctx.picker || ctx.editor || ctx.viewer || ctx.dialog || ctx.overlay || ctx.palette) return null;
      return { kind: 'review-keys' };
    }
    return null;
  }
  if (ev.altKey) return null;

  // Ctrl+Shift+F and Ctrl+Shift+N are the two shifted shortcuts.
  if (ev.shiftKey) {
    if (key === 'f') return { kind: 'find' };
    if (key === 'n') return blocksJobChange(ctx) ? { kind: 'swallow' } : { kind: 'new-window' };
    return null;
  }
  if (key === 'k') return { kind: 'palette' };

  const layered = ctx.picker || ctx.editor || ctx.viewer || ctx.dialog || ctx.overlay || ctx.palette || ctx.confirm;
  if (key === '0') return layered ? null : { kind: 'overview' };
  if (key === 'b') {
    if (layered || !ctx.hasFolders) return null;
    return { kind: 'browse' };
  }
  if (key.length === 1 && key >= '1' && key <= '9') {
    const index = Number(key) - 1;
    if (layered || index >= ctx.visibleCount) return null;
    return { kind: 'step', index };
  }
  if (key === 'o') return blocksJobChange(ctx) ? { kind: 'swallow' } : { kind: 'open-job' };
  if (key === 'n') return blocksJobChange(ctx) ? { kind: 'swallow' } : { kind: 'new-job' };
  return null;
}

function blocksJobChange(ctx: ShortcutContext): boolean {
  return ctx.busy || ctx.picker || ctx.editor || ctx.viewer || ctx.dialog || ctx.overlay || ctx.palette || ctx.confirm;
}
