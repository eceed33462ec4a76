// What the Trash dialog, its message and its banner say, and which paths a move asks for. Pure:
// the flow hands in the frames, the plan and the mounted volumes (as `offload_volumes` lists
// them). A frame's JPEG twin goes with it but is not counted as a frame.

import { counted } from '../core/text';

/** The paths a move asks for: the frames, each followed by its JPEG twin, without repeats. */
export function askedPaths(frames: readonly string[], twinOf: ReadonlyMap<string, string>): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  const add = (p: string | undefined) => {
    if (p && !seen.has(p)) {
      seen.add(p);
      out.push(p);
    }
  };
  for (const f of frames) {
    add(f);
    add(twinOf.get(f));
  }
  return out;
}

/** "12.3 GB" from 10^9 bytes up, else "<n> MB" (at least 1). */
export function sizeText(bytes: number): string {
  if (bytes >= 1e9) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.max(1, Math.round(bytes / 1e6))} MB`;
}

export interface MountedVolume {
  name: string;
  path: string;
}

const under = (path: string, mount: string) => {
  const m = mount.replace(/\/+$/, '');
  return m === '' || path === m || path.startsWith(`${m}/`);
};

/** The volumes the paths are on, without repeats: the name of the longest mount holding each, else "this computer". */
export function volumesText(paths: readonly string[], volumes: readonly MountedVolume[]): string {
  const names: string[] = [];
  for (const p of paths) {
    let best: MountedVolume | null = null;
    for (const v of volumes) if (v.path && under(p, v.path) && (!best || v.path.length > best.path.length)) best = v;
    const name = best?.name || 'this computer';
    if (!names.includes(name)) names.push(name);
  }
  return names.join(', ');
}

const CARD_FOLDERS = new Set(['dcim', 'private', 'xdroot', 'm4root']);

/** The camera-card warning when a path lies in a card's own folder, else null. */
export function cardWarning(paths: readonly string[]): string | null {
  const onCard = paths.some((p) => p.split('/').slice(0, -1).some((part) => CARD_FOLDERS.has(part.toLowerCase())));
  return onCard
    ? "Some of these are on a camera card. If the card is the only copy, they're gone for good once the Trash is emptied (or the card is formatted). Offload first."
    : null;
}

export const TRASH_NOTE =
  "They go to the Trash, not deleted: Put back in Quenwick undoes it, and so does the file manager's Restore, until the Trash is emptied. Starred frames are never included.";

/** "Move 3 frames to the Trash?" */
export const trashTitle = (frames: number) => `Move ${counted(frames, 'frame', 'frames')} to the Trash?`;

/** The dialog's text: the unrated count, then the plan's files, size and volumes once it is there. */
export function trashBody(unrated: number, frames: number, plan: readonly [string, number][] | null, volumes: string): string {
  const head = unrated === 1 ? "1 frame has no stars and isn't discarded." : `${unrated} frames have no stars and aren't discarded.`;
  if (!plan) return `${head} Counting the files…`;
  const more = plan.length - frames;
  const bytes = plan.reduce((s, [, size]) => s + size, 0);
  const withWhat = more > 0 ? `With ${counted(more, 'more file', 'more files')} (backups, sidecars and JPEG twins)` : 'With nothing else';
  return `${head} ${withWhat}, that's ${counted(plan.length, 'file', 'files')}, ${sizeText(bytes)}, on ${volumes}.`;
}

/** "Also the 2 discarded or left-out frames". */
export const alsoRejectedLabel = (n: number) => `Also the ${n} discarded or left-out ${n === 1 ? 'frame' : 'frames'}`;

/** The message after a move; a warning when some files stayed. */
export function movedText(frames: number, moved: number, failed: readonly { error: string }[]): { text: string; warn: boolean } {
  let text = `Moved ${counted(frames, 'frame', 'frames')} (${counted(moved, 'file', 'files')} with backups and sidecars) to the Trash.`;
  if (failed.length > 0) text += ` ${failed.length} couldn't be moved and are still in place: ${failed[0]!.error}`;
  return { text, warn: failed.length > 0 };
}

export const nothingMoved = (error: string) => `Nothing was moved to the Trash: ${error}`;

export const bannerText = (files: number) => `Moved ${counted(files, 'file', 'files')} to the Trash.`;

/** The message after "Put back"; a warning when some couldn't come back. */
export function putBackText(back: number, failed: readonly { error: string }[]): { text: string; warn: boolean } {
  let text = `Put ${counted(back, 'file', 'files')} back from the Trash.`;
  if (failed.length > 0) text += ` ${failed.length} couldn't be: ${failed[0]!.error}`;
  return { text, warn: failed.length > 0 };
}
