// The shot-list section of the AI keywords step: the shots of the job's clips found on this
// computer one clip at a time, each merged into the clip's record of the keyword store.

import { errorText } from '../bridge';
import { senseShots } from '../bridge/commands';
import { keywordSource } from '../core/handoff';
import { activeFiles, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { busy, job, updateJob } from '../core/state';
import { keywordStore, applyStore } from '../jobs/keywordStore';
import { PLACE } from './model';
import { closingLine, findLabel, mergeShots, SHOTS_HEADING, SHOTS_NOTE, shotsText } from './shots';

/** The clips the analysis reads. */
export const shotClips = (files: readonly JobFile[]): JobFile[] => files.filter((f) => f.kind === 'clip');

/** The merged record back into the store, and into the job's own copy where it holds one. */
function keep(path: string, record: Record<string, unknown>): void {
  keywordStore.value = { ...keywordStore.value, tags: { ...keywordStore.value.tags, [path]: record } };
  updateJob((j) => ({
    ...j,
    files: j.files.map((f) =>
      f.path === path && f.tag
        ? { ...f, tag: { ...f.tag, keywords: record.keywords as string[], approved: record.approved === true, written: record.written === true, error: '' } }
        : f,
    ),
  }));
}

/** Runs over the clips until the user stops the step; `words` are the client's keywords (the first 300). */
export async function findShots(clips: readonly JobFile[], words: readonly string[]): Promise<void> {
  if (clips.length === 0) return;
  const task = { label: `Finding shots on ${PLACE}`, progress: { done: 0, total: clips.length }, stop: false, startedMs: Date.now() };
  busy.value = task;
  let found = 0;
  let failed = 0;
  try {
    for (const clip of clips) {
      if (busy.value?.stop) break;
      try {
        const [result] = await senseShots([{ path: clip.path, duration: 0 }], words.slice(0, 300));
        if (result && 'shots' in result) {
          keep(clip.path, mergeShots(keywordStore.value.tags[clip.path], result.shots));
          found += 1;
        } else {
          failed += 1;
          addLog(`${clip.name}: no shot list (${result?.error ?? 'no answer'})`, 'warn');
        }
      } catch (e) {
        failed += 1;
        addLog(`${clip.name}: ${errorText(e)}`, 'error');
      }
      if (busy.value) busy.value = { ...busy.value, progress: { done: (busy.value.progress?.done ?? 0) + 1, total: clips.length } };
    }
    applyStore();
    addLog(closingLine(found, clips.length, failed));
  } finally {
    busy.value = null;
  }
}

export function ShotListSection({ words = [] }: { words?: readonly string[] }) {
  const clips = shotClips(activeFiles(job.value));
  if (clips.length === 0) return null;
  return (
    <section class="q-card q-sense" aria-labelledby="shots-heading">
      <div class="q-sense-head">
        <h2 id="shots-heading">{SHOTS_HEADING}</h2>
        <span class="q-muted">{SHOTS_NOTE}</span>
      </div>
      <p>{shotsText(keywordSource.value.onDeviceInstalled)}</p>
      <div class="q-row">
        <button type="button" class="q-btn" disabled={busy.value !== null} onClick={() => void findShots(clips, words)}>
          {findLabel(clips.length)}
        </button>
      </div>
    </section>
  );
}

export const ShotLists = () => <ShotListSection />;
