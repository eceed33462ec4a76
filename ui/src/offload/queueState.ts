// The program's offload queue as the page last heard it, with the history rows and the live
// progress of the running card. The sources and destinations read it too (a queued card is
// never taken for a new one; the drives are checked for everything queued), so it stands apart
// from the queue's actions. The page only mirrors it: every answer replaces it whole.

import { signal } from '@preact/signals';
import { EMPTY_QUEUE, type HistoryRow, type OffloadProgress, type QueueEntry, type QueueState } from '../bridge/offload';
import type { Sample } from './estimates';

export interface Live {
  progress?: OffloadProgress;
  samples: Sample[];
  startedMs: number;
}

export const queue = signal<QueueState>(EMPTY_QUEUE);
export const history = signal<HistoryRow[]>([]);
export const live = signal<Record<string, Live>>({});
/** Set once the page has read the queue: until then no plugged-in card is taken for a new one. */
export const queueRead = signal(false);

/** Entries still to be copied or being copied. */
export const isPending = (e: QueueEntry) => e.state === 'waiting' || e.state === 'running';

/** The card an entry copies: its start's source, or the source of the offload it resumes. */
export function entrySource(e: QueueEntry): string | undefined {
  if (e.item.start?.source) return e.item.start.source;
  const id = e.item.resume ?? e.offloadId;
  return id ? history.value.find((r) => r.id === id)?.source : undefined;
}

/** The drives an entry writes: its start's destinations, or those of the offload it resumes. */
export function entryDests(e: QueueEntry): string[] {
  if (e.item.start?.dests) return [...e.item.start.dests];
  const id = e.item.resume ?? e.offloadId;
  return (id ? history.value.find((r) => r.id === id)?.dests : undefined) ?? [];
}
