// The shot-list section of the AI keywords step: the shots of the job's clips found on this
// computer one clip at a time, each merged into the clip's record of the keyword store.

import { errorText } from '../bridge';
import { senseShots } from '../bridge/commands';
import type { ShotListsSlot } from '../core/handoff';
import { activeFiles, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { busy, job, runTask, updateJob } from '../core/state';
import { filesWithStore, keywordStore } from '../jobs/keywordStore';
import { PLACE } from './model';
import { closingLine, findLabel, mergeShots, SHOTS_HEADING, SHOTS_NOTE, shotsText } from './shots';

/** The clips the analysis reads: every clip but those that hold only sound. */
export const shotClips = (files: readonly JobFile[]): JobFile[] => files.filter((f) => f.kind === 'clip' && f.clip?.audioOnly !== true);

/** The clip's length as its scan read it, else 0 (the analysis then measures it). */
const durationOf = (f: JobFile): number => {
  const d = f.clip?.durationSec;
  return typeof d === 'number' && Number.isFinite(d) && d > 0 ? d : 0;
};

const nameOf = (f: JobFile): string => f.clip?.fileName || f.name;

const obj = (v: unknown): Record<string, unknown> => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});

/** The clip's record now: the store's, with what the job's file holds over it (the newer). */
function recordNow(path: string): Record<string, unknown> {
  const f = job.value.files.find((x) => x.path === path);
  return { ...obj(keywordStore.value.tags[path]), ...(f?.tag ?? {}) };
}

/** The merged record into the store, and onto the job's file as the store's records are read. */
function keep(path: string, record: Record<string, unknown>): void {
  keywordStore.value = { ...keywordStore.value, tags: { ...keywordStore.value.tags, [path]: record } };
  updateJob((j) => ({
    ...j,
    files: j.files.map((f) => (f.path === path ? filesWithStore([{ ...f, tag: null }], keywordStore.value)[0]! : f)),
  }));
}

/**
 * Runs over the clips one at a time until the user stops the step; `words` are the client's
 * keywords (the first 300 go with each clip), `vocabulary` applies the client's spellings and
 * `beforeChange` is called before the first record changes.
 */
export async function findShots(
  clips: readonly JobFile[],
  { words, vocabulary, beforeChange }: Pick<ShotListsSlot, 'words' | 'vocabulary' | 'beforeChange'>,
): Promise<void> {
  if (clips.length === 0) return;
  const sent = words.slice(0, 300);
  let found = 0;
  let failed = 0;
  await runTask(`Finding shots on ${PLACE}`, async (report, stopped) => {
    report({ done: 0, total: clips.length });
    for (const [i, clip] of clips.entries()) {
      if (stopped()) break;
      try {
        const [result] = await senseShots([{ path: clip.path, duration: durationOf(clip) }], sent);
        if (result && 'shots' in result) {
          if (found === 0) beforeChange();
          keep(clip.path, mergeShots(recordNow(clip.path), result.shots, vocabulary));
          found += 1;
        } else {
          failed += 1;
          addLog(`${nameOf(clip)}: no shot list (${result?.error ?? 'no answer'})`, 'warn');
        }
      } catch (e) {
        failed += 1;
        addLog(`${nameOf(clip)}: ${errorText(e)}`, 'error');
      }
      report({ done: i + 1, total: clips.length });
    }
  });
  addLog(closingLine(found, clips.length, failed));
}

export function ShotListSection({ pictureModel, ...run }: ShotListsSlot) {
  const clips = shotClips(activeFiles(job.value));
  if (clips.length === 0) return null;
  return (
    <section class="q-card q-sense" aria-labelledby="shots-heading">
      <div class="q-card-head">
        <h2 id="shots-heading">{SHOTS_HEADING}</h2>
        <span class="q-muted">{SHOTS_NOTE}</span>
      </div>
      <p>{shotsText(pictureModel)}</p>
      <div class="q-row">
        <button type="button" class="q-btn" disabled={busy.value !== null} onClick={() => void findShots(clips, run).catch((e) => addLog(errorText(e), 'error'))}>
          {findLabel(clips.length)}
        </button>
      </div>
    </section>
  );
}
