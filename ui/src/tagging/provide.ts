// Hands the frame step 6, "AI keywords": its screen, the keyword source the fast track's
// check list and the overview read, what it tells the fast track, and the stages
// "instructions", "keywords" and "approve". The on-device engine is asked at start and after
// each download or removal of the on-device model.

import { effect } from '@preact/signals';
import { errorText } from '../bridge';
import type { StageOutcome } from '../core/fasttrack';
import { fastTrackChecks, keywordSource, modelChanged, provideStepScreen, stageRunners } from '../core/handoff';
import { activeFiles } from '../core/job';
import { job } from '../core/state';
import { counted } from '../core/text';
import { loadTier } from '../settings/geminiTier';
import { keywordStore } from '../jobs/keywordStore';
import '../people/provide';
import { TaggingStep } from './TaggingStep';
import { usesGemini } from './sources';
import { askEngine, effective, engine, loadSettings, loadVocabulary, runTagging, setApproved, writeFromBrief } from './tagging';

async function stage(work: () => Promise<string>): Promise<StageOutcome> {
  try {
    return await work();
  } catch (e) {
    return { note: errorText(e), failed: true };
  }
}

provideStepScreen(6, TaggingStep);
stageRunners.value = {
  ...stageRunners.value,
  instructions: () =>
    stage(async () => {
      await writeFromBrief();
      return "Gemini's instructions written from the shoot description.";
    }),
  keywords: async () => {
    try {
      const r = await runTagging(false);
      return r.failed > 0 ? { note: r.text, failed: true } : r.text;
    } catch (e) {
      return { note: errorText(e), failed: true };
    }
  },
  approve: () =>
    stage(async () => {
      const waiting = activeFiles(job.value).filter((f) => f.tag && !f.tag.error && !f.tag.approved);
      setApproved(waiting, true);
      return `Approved ${counted(waiting.length, 'suggestion', 'suggestions')}.`;
    }),
};

effect(() => {
  const e = effective.value;
  keywordSource.value = { gemini: usesGemini(e), onDeviceInstalled: engine.value !== null && engine.value !== undefined, onDeviceToo: e === 'both' };
});
effect(() => {
  const s = keywordStore.value;
  fastTrackChecks.value = { shootDescribed: s.brief.trim() !== '', instructionsGeneral: s.promptFrom === 'general' };
});
let client: string | null = null;
effect(() => {
  const c = job.value.client;
  if (c === client) return;
  client = c;
  void loadVocabulary(c);
});
void loadSettings();
// The gate reads the stored tier before the first call, not only once the key screen opened.
void loadTier();
// Asked at start, and again whenever the on-device model was downloaded or removed: its
// "picture model" answer is what the keyword source reads.
effect(() => {
  void modelChanged.value;
  void askEngine();
});
