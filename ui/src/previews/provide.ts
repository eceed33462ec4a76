// Hands the frame the "Make previews" step (stills, then clips), its fast-track stage, the background pass that
// follows each reading of the job's folders, and the making of one still's preview.

import type { StageOutcome } from '../core/fasttrack';
import { previewStill, provideStepScreen, stageRunners } from '../core/handoff';
import { activeFiles } from '../core/job';
import { job } from '../core/state';
import { counted } from '../core/text';
import { keywordStore } from '../jobs/keywordStore';
import { PreviewsStep } from './PreviewsStep';
import { clipsWanting, framesPerMinOf } from './clipFrames';
import { stillsWanting } from './previews';
import { followFolderReadings, lastRun, makePreviews, previewOf } from './run';

/** The fast track's previews: made for the stills that have none (earlier failures tried again), in the run's words. */
async function runPreviews(): Promise<StageOutcome> {
  if (!job.value.previewsFolder) return 'Previews skipped: the job has no previews folder.';
  const files = activeFiles(job.value);
  const previews = keywordStore.value.previews;
  if (stillsWanting(files, previews, true).length === 0 && clipsWanting(files, previews, framesPerMinOf(job.value.kept)).length === 0)
    return 'Previews were already made.';
  await makePreviews();
  const r = lastRun.value ?? { made: 0, failed: 0 };
  const made = `Previews made for ${counted(r.made, 'file', 'files')}.`;
  return r.failed > 0 ? { note: `${made} ${counted(r.failed, 'file', 'files')} got none; the log says why.`, failed: true } : made;
}

provideStepScreen(5, PreviewsStep);
stageRunners.value = { ...stageRunners.value, previews: runPreviews };
previewStill.value = previewOf;
followFolderReadings();
