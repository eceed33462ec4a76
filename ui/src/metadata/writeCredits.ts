// The credits and places step's write: every still's credit and place pairs,
// then its release fields, through the checks and routing every write shares.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import { writeTags, type FileProblem, type RunResult, type TagWrite } from '../bridge/commands';
import { activeFiles, type Job } from '../core/job';
import { addLog } from '../core/log';
import { job, runTask, updateJob } from '../core/state';
import { utcSeconds } from './clockTime';
import {
  coversOf,
  creditPairs,
  creditSettings,
  photographerOf,
  placePairs,
  releasePairs,
  releasesOf,
  yearOf,
  type Credits,
  type Pair,
} from './credits';
import { credits } from './creditsStore';
import { placeRecordFrom } from './jobPlaces';
import { handOverPerson, handOvers } from './handover';
import { checkSpace, checkWritable, chooseWriteMode, makeSidecarsReady, previewsDone, recordFailures, type WriteSummary } from './prepare';
import { batches } from './targets';

export const CREDITS_STEP = 4;

export interface CreditItem {
  path: string;
  pairs: Pair[];
  releases: Pair[];
  /** Some of the pairs are place names. */
  places: boolean;
}

/** Each still's pairs (stills with none left out), limited to `only` when given. */
export function creditItems(j: Job, c: Credits, only?: readonly string[]): CreditItem[] {
  const s = creditSettings(j.kept);
  const releases = releasesOf(j.kept);
  const cover = coversOf(j.kept);
  const notes = handOvers(j.kept);
  const onlySet = only ? new Set(only) : null;
  const items: CreditItem[] = [];
  for (const f of activeFiles(j)) {
    if (f.kind !== 'still' || (onlySet && !onlySet.has(f.path))) continue;
    const pairs: Pair[] = [];
    let rel: Pair[] = [];
    if (s.writeCredits) {
      const who = photographerOf(f, c, s, handOverPerson(f, j, notes));
      pairs.push(...creditPairs(c, j.reference, who, yearOf(f.captured)));
      const utc = utcSeconds(f, j.cameras);
      rel = releasePairs(f.path, utc === null ? null : utc * 1000, releases, cover);
    }
    const place = s.writePlaces ? placePairs(placeRecordFrom(f.place), s.locationKeyword) : [];
    pairs.push(...place);
    if (pairs.length > 0 || rel.length > 0) items.push({ path: f.path, pairs, releases: rel, places: place.length > 0 });
  }
  return items;
}

/** The outcome line under the step's button after the last write. */
export const creditsOutcome = signal<{ text: string; tone: 'ok' | 'warning' | 'error' } | null>(null);

class Stop extends Error {}

const pairsOf = (i: CreditItem) => i.pairs;

/** The outcome line of a write with no failures: it names only what was written. */
export function writtenLine(items: readonly CreditItem[]): string {
  return items.some((i) => i.places) ? 'Credits and places written.' : 'Credits written.';
}

/**
 * Writes the credits and places (a retry: only these files); resolves when the write is over,
 * with what it did (null when nothing was written: nothing to write, or the user stopped first).
 */
export async function saveCredits(retry?: readonly string[]): Promise<(WriteSummary & { places: boolean }) | null> {
  const c = credits.value;
  const items = creditItems(job.value, c, retry);
  if (items.length === 0) return null;
  const paths = items.map((i) => i.path);
  if (!(await chooseWriteMode(paths))) return null;
  if (!(await checkSpace(paths))) return null;
  const keep = creditSettings(job.value.kept).keepExisting;
  const fresh: FileProblem[] = [];
  let inProgress: string[] = [];
  let written = 0;
  let stopped = false;
  let error: string | null = null;
  creditsOutcome.value = null;
  try {
    await runTask('Writing credits and places', async (report, stopped) => {
      await previewsDone();
      const unwritable = await checkWritable(paths);
      fresh.push(...unwritable);
      const route = await makeSidecarsReady(paths.filter((p) => !unwritable.some((u) => u.path === p)));
      fresh.push(...route.failed);
      const out = new Set([...unwritable.map((u) => u.path), ...route.skip]);
      const todo = items.filter((i) => !out.has(i.path));
      const n = items.length;
      let progress = 0;
      const run = async (list: CreditItem[], tags: (i: CreditItem) => Pair[], keepExisting: boolean, failText: string) => {
        let updated = 0;
        for (const batch of batches(list, 100)) {
          if (stopped()) throw new Stop();
          inProgress = batch.map((i) => i.path);
          const writes: TagWrite[] = batch.filter((i) => tags(i).length > 0).map((i) => ({ path: route.to(i.path), tags: tags(i) }));
          if (writes.length > 0) {
            const r: RunResult = await writeTags(writes, keepExisting, writes.some((w) => w.path.toLowerCase().endsWith('.xmp')));
            const failed = r.failed.map(route.back);
            fresh.push(...failed);
            if (!r.ok && failed.length === 0) throw new Error(r.stderr.trim() || failText);
            updated += r.updated;
            if (tags === pairsOf) written += r.updated;
          }
          inProgress = [];
          report({ done: Math.min(n, (progress += batch.length)), total: n });
        }
        return updated;
      };
      const updated = await run(todo, pairsOf, keep, "ExifTool couldn't write the credits and places.");
      const withReleases = todo.filter((i) => i.releases.length > 0);
      if (withReleases.length > 0) {
        progress = 0;
        const u = await run(withReleases, (i) => i.releases, false, "ExifTool couldn't write the release fields.");
        addLog(`Model and property release fields (IPTC PLUS) written to ${u} of ${withReleases.length} stills.`, u < withReleases.length ? 'warn' : 'info');
      }
      const text = `Credits and places written to ${updated} of ${n} files.`;
      addLog(text, updated < n ? 'warn' : 'info');
      const clean = fresh.length === 0;
      creditsOutcome.value = clean ? { text: writtenLine(todo), tone: 'ok' } : { text, tone: 'warning' };
      if (clean) markDone(true);
    });
  } catch (e) {
    if (e instanceof Stop) {
      stopped = true;
      const text = `Stopped. Credits and places written to ${written} of ${items.length} files.`;
      addLog(text, 'warn');
      creditsOutcome.value = { text, tone: 'warning' };
    } else {
      error = errorText(e);
      const listed = new Set(fresh.map((f) => f.path));
      for (const p of inProgress) if (!listed.has(p)) fresh.push({ path: p, message: error });
      addLog(`Couldn't write the credits and places: ${error}`, 'error');
      creditsOutcome.value = { text: error, tone: 'error' };
    }
  } finally {
    recordFailures(CREDITS_STEP, fresh, retry);
  }
  return { saved: written, failures: fresh.length, stopped, error, places: items.some((i) => i.places) };
}

function markDone(done: boolean): void {
  updateJob((j) => {
    const has = j.stepsDone.includes(CREDITS_STEP);
    if (done === has) return j;
    return { ...j, stepsDone: done ? [...j.stepsDone, CREDITS_STEP] : j.stepsDone.filter((s) => s !== CREDITS_STEP) };
  });
}
