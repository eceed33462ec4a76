// Hands the frame the steps that save metadata into the stills: the credits
// and places and keywords steps' screens, their fast-track stages and their
// parts of "Save everything that's ready", the credits fact of the overview, and the
// write-mode question every such step may ask.

import { effect } from '@preact/signals';
import { creditFacts, provideFrameDialog, provideReadySaver, provideStepScreen, stageRunners } from '../core/handoff';
import { job } from '../core/state';
import { CreditsStep } from './CreditsStep';
import { KeywordsStep } from './KeywordsStep';
import { followKeywordStore, recordsOf, store } from './keywordStore';
import { keywordsOutcome, pairs, refreshPairs, saveKeywords, stillsToSave } from './writeKeywords';
import { creditSettings } from './credits';
import { credits, creditsLoaded, loadCredits } from './creditsStore';
import { WriteModeDialog } from './WriteModeDialog';
import { creditItems, creditsOutcome, saveCredits } from './writeCredits';

provideStepScreen(4, CreditsStep);
provideStepScreen(7, KeywordsStep);
followKeywordStore();
provideFrameDialog('write-mode', WriteModeDialog);

async function runCredits(): Promise<string> {
  await loadCredits();
  if (creditItems(job.value, credits.value).length === 0) return 'Nothing to write: no credits or places yet.';
  await saveCredits();
  return creditsOutcome.value?.text ?? '';
}

async function runSaveKeywords(): Promise<string> {
  await refreshPairs(job.value);
  if (stillsToSave(job.value, recordsOf(store.value?.doc), pairs.value).length === 0) return 'Nothing to save.';
  await saveKeywords();
  return keywordsOutcome.value?.text ?? '';
}

stageRunners.value = { ...stageRunners.value, credits: runCredits, savekw: runSaveKeywords };
provideReadySaver('keywords', async () => {
  await saveKeywords();
  if (keywordsOutcome.value?.tone === 'error') throw new Error(keywordsOutcome.value.text);
});
provideReadySaver('credits', async () => {
  await saveCredits();
  if (creditsOutcome.value?.tone === 'error') throw new Error(creditsOutcome.value.text);
});

// The credits are read for the first job of the page.
effect(() => {
  if (job.value.folders.length > 0) void loadCredits();
});

// The overview's credits fact, once credits.json has been read.
effect(() => {
  if (!creditsLoaded.value) return;
  const s = creditSettings(job.value.kept);
  creditFacts.value = {
    photographer: credits.value.creator.trim(),
    perCameraOrCard: Object.keys(s.cameraCredit).length > 0 || Object.keys(s.cardCredit).length > 0,
  };
});
