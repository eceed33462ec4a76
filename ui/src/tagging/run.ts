// The tagging run's shape: three workers over one shared queue; a stop text ends the
// worker that met it at once and the others before their next file; the banner that says
// what is left. The work of one file is handed in, so the rules stand apart from the calls.

export const STOP_TEXTS = ["Gemini's daily limit for this key is used up.", 'Google refused the Gemini key.'];
export const WORKERS = 3;

export function isStopText(error: string): boolean {
  return STOP_TEXTS.some((s) => error.startsWith(s));
}

export interface RunEnd {
  done: number;
  total: number;
  /** The text that stopped the batch, else null. */
  stop: string | null;
}

/**
 * Runs `work` over the items with `workers` at a time. `work` answers a stop text to end the
 * batch (its file left as it was), else null; an exception ends the run and is passed on.
 */
export async function runWorkers<T>(
  items: readonly T[],
  work: (item: T) => Promise<string | null>,
  stopped: () => boolean = () => false,
  workers = WORKERS,
): Promise<RunEnd> {
  let next = 0;
  let done = 0;
  let stop: string | null = null;
  const worker = async () => {
    while (stop === null && !stopped() && next < items.length) {
      const item = items[next++]!;
      const s = await work(item);
      if (s !== null) {
        stop ??= s;
        return;
      }
      done++;
    }
  };
  await Promise.all(Array.from({ length: Math.min(workers, items.length) }, worker));
  return { done, total: items.length, stop };
}

/** The step's banner after a stopped batch. */
export function stopBanner(end: RunEnd): string {
  const left = end.total - end.done;
  return `${end.stop} Tagged ${end.done} of ${end.total}; ${left} not sent yet. Nothing is lost: "Tag remaining previews" carries on from here once the limit resets (Google resets free-tier daily limits at midnight Pacific time) or with another key.`;
}

/** The question before "Retag everything". */
export function retagQuestion(n: number, kept: number, gemini: boolean): string {
  const including = kept > 0 ? `, including ${kept} you approved or wrote` : '';
  return gemini
    ? `Ask Gemini again for all ${n} previews? Every keyword list and caption is replaced${including}, and each one is a new Gemini request. You can undo the replacement afterwards.`
    : `Find keywords again for all ${n} previews? Every keyword list is replaced${including}. You can undo the replacement afterwards.`;
}

/** Undo and redo of whole maps of records, at most 50 back. */
export class History<T> {
  private undos: T[] = [];
  private redos: T[] = [];
  constructor(private readonly limit = 50) {}

  /** Before a change: the state it replaces. */
  push(before: T): void {
    this.undos.push(before);
    if (this.undos.length > this.limit) this.undos.shift();
    this.redos = [];
  }
  undo(current: T): T | null {
    const prev = this.undos.pop();
    if (prev === undefined) return null;
    this.redos.push(current);
    return prev;
  }
  redo(current: T): T | null {
    const next = this.redos.pop();
    if (next === undefined) return null;
    this.undos.push(current);
    return next;
  }
  get canUndo(): boolean {
    return this.undos.length > 0;
  }
  get canRedo(): boolean {
    return this.redos.length > 0;
  }
  clear(): void {
    this.undos = [];
    this.redos = [];
  }
}
