// The events the page listens to, each with the check of its payload: a listener given to
// `on` is only ever handed a payload of its event's shape, and a payload that fails the check
// is dropped with a line on the console, so no screen casts or guesses at one. An event the
// page starts to listen to is one more entry in `EVENTS`: its name and the reader that turns
// the program's payload into the value the listeners get (undefined for a malformed one).

import { isFields, isNumber } from './check';
import { errorText } from './error';
import { listen } from './index';
import { readSenseProgress } from './commands';
import { readFinished, readProgress, readQueue, type Finished, type OffloadProgress, type QueueState } from './offload';

/** A running offload's progress, sent as it copies. */
export interface OffloadProgressEvent {
  id: string;
  progress: OffloadProgress;
}

/** The photo or clip scan's count of files read so far. */
export interface ScanProgress {
  stage: string;
  done: number;
  total: number;
}

/** A chunk of the update being downloaded by the call with this `id`. */
export interface UpdateProgress {
  id: string;
  chunkLength: number;
  contentLength: number;
}

/** Files dragged onto the window from the file manager, at a point in device pixels. */
export interface DragDrop {
  kind: 'over' | 'drop' | 'leave';
  x: number;
  y: number;
  paths: string[];
}

const texts = (v: unknown): string[] | undefined => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : undefined);

const EVENTS = {
  // The offload queue and its runs (the Offload screen, the card board, the close guard).
  'offload-progress': (p: unknown): OffloadProgressEvent | undefined => {
    if (!isFields(p) || typeof p.id !== 'string') return undefined;
    const progress = readProgress(p.progress);
    return progress ? { id: p.id, progress } : undefined;
  },
  'offload-done': (p: unknown): Finished | undefined => readFinished(p),
  // A malformed state reads as the empty, idle queue, as the queue's own answers do.
  'offload-queue': (p: unknown): QueueState => readQueue(p),

  // The folder scans.
  'scan-progress': (p: unknown): ScanProgress | undefined =>
    isFields(p) && typeof p.stage === 'string' && isNumber(p.done) && isNumber(p.total) ? { stage: p.stage, done: p.done, total: p.total } : undefined,
  // A file the scan left out, as the text for the log.
  'scan-skipped': (p: unknown): string => (typeof p === 'string' ? p : errorText(p)),

  // Documents opened with the program: their paths (the page takes them with take_opened_files).
  'open-files': (p: unknown): string[] | undefined => texts(p),
  'update-progress': (p: unknown): UpdateProgress | undefined =>
    isFields(p) && typeof p.id === 'string' && isNumber(p.chunkLength) && isNumber(p.contentLength)
      ? { id: p.id, chunkLength: p.chunkLength, contentLength: p.contentLength }
      : undefined,

  // The on-device model's download: one per chunk, and {0, 0, ""} when it ends however it ends.
  'sense-progress': (p: unknown) => readSenseProgress(p),
  // The window shell's own events.
  'drag-drop': (p: unknown): DragDrop | undefined => {
    if (!isFields(p) || (p.kind !== 'over' && p.kind !== 'drop' && p.kind !== 'leave') || !isNumber(p.x) || !isNumber(p.y)) return undefined;
    return { kind: p.kind, x: p.x, y: p.y, paths: (texts(p.paths) ?? []).filter((path) => path !== '') };
  },
  // Closing the window while the page holds its close: the page decides.
  'close-requested': (): null => null,
} satisfies Record<string, (payload: unknown) => unknown>;

export type EventName = keyof typeof EVENTS;
export type EventPayload<E extends EventName> = Exclude<ReturnType<(typeof EVENTS)[E]>, undefined>;

/** Listens to one of the program's events; resolves, once events can arrive, with the function that stops listening. */
export function on<E extends EventName>(event: E, handler: (payload: EventPayload<E>) => void): Promise<() => void> {
  const read = EVENTS[event] as (payload: unknown) => EventPayload<E> | undefined;
  return listen(event, (payload) => {
    const value = read(payload);
    if (value === undefined) console.warn(`quenwick: a "${event}" event the page can't read was dropped`, payload);
    else handler(value);
  });
}
