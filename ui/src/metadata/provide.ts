// Hands the frame the steps that save metadata into the stills: the credits
// and places step's screen, its fast-track stage and its part of "Save
// everything that's ready", the credits fact of the overview, and the
// write-mode question every such step may ask.

import { effect } from '@preact/signals';
import { creditFacts, provideFrameDialog, provideReadySaver, provideStepScreen, stageRunners } from '../core/handoff';
import { job } from '../core/state';
import { CreditsStep } from './CreditsStep';
import { creditSettings } from './credits';
import { credits, creditsLoaded, loadCredits } from './creditsStore';
import { WriteModeDialog } from './WriteModeDialog';
import { creditItems, creditsOutcome, saveCredits } from './writeCredits';

provideStepScreen(4, CreditsStep);
provideFrameDialog('write-mode', WriteModeDialog);

async function runCredits(): Promise<string> {
  await loadCredits();
  if (creditItems(job.value, credits.value).length === 0) return 'Nothing to write: no credits or places yet.';
  await saveCredits();
  return creditsOutcome.value?.text ?? '';
}

stageRunners.value = { ...stageRunners.value, credits: runCredits };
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
