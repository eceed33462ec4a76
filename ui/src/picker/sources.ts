// Where the picker's pictures and facts come from, cached for as long as the page runs: the
// camera facts in batches (40, then 80 a call, starting 20 frames before the frame the picker
// opens at), and each frame's full size, asked for once: a JPEG shows itself; a RAW with an
// embedded JPEG over 150,000 bytes gets it copied out (after one failure its facts are read
// again and the copy tried once more); anything else, or a second failure, gets a full-size
// preview made in the previews folder's "full". A failure falls back to the preview and is
// forgotten, so a later look asks again; it never loops.

import type { PickFacts, PreviewResult } from '../bridge/commands';

/** An embedded JPEG this size or smaller is not worth copying out. */
export const SMALLEST_EMBEDDED = 150_000;
export const FIRST_BATCH = 40;
export const LATER_BATCH = 80;
export const LEAD = 20;

export interface SourceCommands {
  info: (paths: string[]) => Promise<PickFacts[]>;
  jpeg: (path: string, start: number, length: number) => Promise<string>;
  preview: (raw: string, outDir: string, maxPx: number) => Promise<PreviewResult>;
  /** A line for the activity log. */
  log: (text: string) => void;
}

export const isJpegPath = (path: string) => /\.jpe?g$/i.test(path);

/** Whether the facts give an embedded JPEG worth copying out. */
export const usableEmbedded = (f: PickFacts | undefined): f is PickFacts & { jpegStart: number; jpegLength: number } =>
  !!f && f.jpegStart !== null && f.jpegLength !== null && f.jpegLength > SMALLEST_EMBEDDED;

/** The paths in the order their facts are asked for: from 20 before the start, round to the start again. */
export function factsOrder(paths: readonly string[], start: number): string[] {
  if (paths.length === 0) return [];
  const from = Math.max(0, start - LEAD);
  return [...paths.slice(from), ...paths.slice(0, from)];
}

/** The batches: 40 paths first, 80 in each later one. */
export function factBatches(paths: readonly string[]): string[][] {
  const out: string[][] = [];
  let i = 0;
  while (i < paths.length) {
    const size = out.length === 0 ? FIRST_BATCH : LATER_BATCH;
    out.push(paths.slice(i, i + size));
    i += size;
  }
  return out;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));
const name = (p: string) => p.slice(p.lastIndexOf('/') + 1);

export class PickSources {
  readonly facts = new Map<string, PickFacts>();
  private readonly full = new Map<string, Promise<string | null>>();
  /** The facts on their way, by path: a full size waits for its frame's before choosing a source. */
  private readonly coming = new Map<string, Promise<unknown>>();

  constructor(private readonly cmd: SourceCommands) {}

  /** Reads the facts of the paths that have none yet; failed batches are left without. */
  async loadFacts(paths: readonly string[], start: number, onBatch: () => void): Promise<void> {
    const wanted = factsOrder(paths, start).filter((p) => !this.facts.has(p) && !this.coming.has(p));
    const batches = factBatches(wanted);
    // Each batch waits for the one before it: one ExifTool run at a time, the nearest frames first.
    let before: Promise<unknown> = Promise.resolve();
    const runs = batches.map((batch) => {
      const run = before.then(async () => {
        try {
          for (const f of await this.cmd.info(batch)) this.facts.set(f.path, f);
        } catch {
          // Facts only add to what the screen shows.
        }
        for (const p of batch) this.coming.delete(p);
        onBatch();
      });
      for (const p of batch) this.coming.set(p, run);
      before = run;
      return run;
    });
    await Promise.all(runs);
  }

  /** The frame's full-size picture (a file path), or null: then its preview shows. */
  fullSize(path: string, fullFolder: string): Promise<string | null> {
    const known = this.full.get(path);
    if (known) return known;
    const asked = this.make(path, fullFolder).then((p) => {
      if (p === null) this.full.delete(path);
      return p;
    });
    this.full.set(path, asked);
    return asked;
  }

  private async make(path: string, fullFolder: string): Promise<string | null> {
    if (isJpegPath(path)) return path;
    await this.coming.get(path);
    let failure = '';
    const f = this.facts.get(path);
    if (usableEmbedded(f)) {
      try {
        return await this.cmd.jpeg(path, f.jpegStart, f.jpegLength);
      } catch (e) {
        failure = message(e);
        const fresh = await this.cmd.info([path]).then((r) => r.find((x) => x.path === path), () => undefined);
        if (fresh) this.facts.set(path, fresh);
        if (usableEmbedded(fresh)) {
          try {
            return await this.cmd.jpeg(path, fresh.jpegStart, fresh.jpegLength);
          } catch (e2) {
            failure = message(e2);
          }
        }
      }
    }
    if (!fullFolder) {
      this.cmd.log(`${name(path)}: no full size (${failure || 'the job has no previews folder'}).`);
      return null;
    }
    try {
      return (await this.cmd.preview(path, fullFolder, 100000)).preview;
    } catch (e) {
      this.cmd.log(`${name(path)}: no full size, its preview shows: ${message(e)}`);
      return null;
    }
  }
}
