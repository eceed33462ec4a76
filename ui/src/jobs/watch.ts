// Watches the job's folders for pictures and clips that arrive after they were read, without
// reading them: the folder signature (count, bytes and newest time of the media files) is taken
// after each reading and asked for again every 120 s while the job has folders. A signature
// whose count or bytes differ from the reading's, that comes back the same twice in a row (the
// copy has settled), reads the folders again. Never reads while other work runs.

import { effect } from '@preact/signals';
import { folderSignature, type FolderSignature } from '../bridge/commands';
import { foldersRead } from '../core/handoff';
import { isBusy, job } from '../core/state';
import { opening, scanFolders } from './jobFile';

export const SIGNATURE_POLL_MS = 120_000;

export interface WatchState {
  /** The signature of the folders as last read. */
  read: FolderSignature | null;
  /** A different signature seen once, waiting to come back. */
  seen: FolderSignature | null;
}

const same = (a: FolderSignature | null, b: FolderSignature) => a !== null && a.files === b.files && a.bytes === b.bytes;

/** The watch after a poll's answer, and whether the folders are to be read again. */
export function afterPoll(state: WatchState, now: FolderSignature): { state: WatchState; read: boolean } {
  if (state.read === null) return { state: { read: now, seen: null }, read: false };
  if (same(state.read, now)) return { state: { ...state, seen: null }, read: false };
  if (same(state.seen, now)) return { state: { ...state, seen: null }, read: true };
  return { state: { ...state, seen: now }, read: false };
}

/** Follows the job's folders while the page is open; answers the stop. */
export function watchFolders(pollMs = SIGNATURE_POLL_MS): () => void {
  let state: WatchState = { read: null, seen: null };
  let asking = false;
  const ask = async (): Promise<FolderSignature | null> => {
    const folders = job.peek().folders;
    if (folders.length === 0) return null;
    return folderSignature([...folders]).catch(() => null);
  };
  // Each reading of the folders sets what they hold as read.
  const stopRead = effect(() => {
    const read = foldersRead.value;
    if (!read) return;
    state = { read: null, seen: null };
    void ask().then((sig) => {
      if (sig && foldersRead.peek() === read) state = { read: sig, seen: null };
    });
  });
  const timer = setInterval(() => {
    if (asking || isBusy.peek() || opening.peek()) return;
    asking = true;
    void ask()
      .then(async (sig) => {
        if (!sig) return;
        const next = afterPoll(state, sig);
        state = next.state;
        if (next.read && !isBusy.peek()) await scanFolders();
      })
      .finally(() => (asking = false));
  }, pollMs);
  return () => {
    stopRead();
    clearInterval(timer);
  };
}
