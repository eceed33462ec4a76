// Which pictures can be touched up: RAW stills, while this computer has the developer. The
// on-device engine's answer alone doesn't say so (the picture model answers it without the
// development helper), so the first answer naming the helper as missing turns touch-up off for
// the rest of the run, and a picture the developer can't open is turned off by itself.

import type { JobFile } from '../core/job';

export const RAW_EXTENSIONS = new Set([
  'arw', 'sr2', 'srf', 'nef', 'nrw', 'cr2', 'cr3', 'crw', 'raf', 'orf', 'ori', 'rw2', 'pef', '3fr', 'fff', 'iiq', 'rwl', 'raw', 'gpr', 'dng',
]);

/** The link's answer when the program has no development helper. */
export const HELPER_MISSING = "This copy of Quenwick can't develop raws (its helper is missing).";

/** What the touch-up screen shows for a picture the developer can't open: a heading, the reason, what still works. */
export const CANT_TOUCH_UP = "This file can't be touched up.";
export const STILL_WORKS = 'Picking, stars, keywords and the map still work for it.';

export function extensionOf(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
}

export interface DevelopAvailability {
  /** The on-device engine's answer (`vision_version`); null when there is none or it isn't known yet. */
  engine: string | null;
  /** An answer named the helper as missing: nothing is developed this run. */
  helperMissing: boolean;
}

/** Whether touch-up offers itself for the file at all (before any probe). */
export function canTouchUp(f: Pick<JobFile, 'path' | 'kind'>, a: DevelopAvailability): boolean {
  return a.engine !== null && !a.helperMissing && f.kind === 'still' && RAW_EXTENSIONS.has(extensionOf(f.path));
}
