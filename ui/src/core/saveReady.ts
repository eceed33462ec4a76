// "Save everything that's ready": what is waiting to go into the files, in the
// order it is saved (positions, then credits and places, then keywords and
// captions), the question before and the toast after. The frame owns the
// sequence; each step's count and save join through the hand-over registry
// when its feature lands, and only what some feature can save counts as ready,
// so the overview's button and the palette's entry show under the same condition.

import { dialog, errorText } from '../bridge';
import { readySavers, type ReadyKind } from './handoff';
import { addLog } from './log';
import { showToast } from './state';
import { counted } from './text';

export interface ReadyCounts {
  /** Stills with a position ready to save. */
  positions: number;
  /** Files whose credits or place names wait to be saved. */
  credits: number;
  /** Files with approved keywords and captions not saved yet. */
  keywords: number;
}

export const READY_ORDER: readonly ReadyKind[] = ['positions', 'credits', 'keywords'];

const WHAT: Record<ReadyKind, string> = {
  positions: 'positions',
  credits: 'credits and places',
  keywords: 'keywords and captions',
};

export interface ReadyItem {
  kind: ReadyKind;
  files: number;
}

/** What can be saved now, in saving order: the kinds some feature offers, with files waiting. */
export function readyItems(counts: Partial<ReadyCounts>): ReadyItem[] {
  return READY_ORDER.filter((k) => (counts[k] ?? 0) > 0).map((kind) => ({ kind, files: counts[kind]! }));
}

/** "Save positions for 3 files, keywords and captions for 1 file into the files now? …" */
export function readyQuestion(items: readonly ReadyItem[]): string {
  const list = items.map((i) => `${WHAT[i.kind]} for ${counted(i.files, 'file', 'files')}`).join(', ');
  return `Save ${list} into the files now? An untouched copy of each file is kept the first time it's changed.`;
}

/** Asks, then saves each ready kind in order; a failed save is logged and named in the toast. */
export async function saveEverythingReady(items: readonly ReadyItem[]): Promise<void> {
  if (items.length === 0) return;
  const yes = await dialog.confirm(readyQuestion(items), { title: 'Save everything', okLabel: 'Save', cancelLabel: 'Cancel' });
  if (!yes) return;
  const failed: string[] = [];
  for (const item of items) {
    const saver = readySavers.value[item.kind];
    if (!saver) continue;
    try {
      await saver.save();
    } catch (e) {
      failed.push(WHAT[item.kind]);
      addLog(`Couldn't save the ${WHAT[item.kind]}: ${errorText(e)}`, 'error');
    }
  }
  showToast(failed.length === 0 ? 'Saved. Check Every file for anything that failed.' : `Saving the ${failed.join(' and the ')} failed. The activity log says why.`);
}
