// Hands the frame the camera clocks step and the steps that save metadata into
// the stills (positions, credits and places, keywords): their screens, their
// fast-track stages and their parts of "Save everything that's ready", the
// clock offsets and the protection of sensitive places other screens read,
// the credits fact of the overview, and the write-mode question.

import { effect } from '@preact/signals';
import { creditFacts, positionProtection, provideFrameDialog, provideReadySaver, provideStepScreen, stageRunners, stepScreens } from '../core/handoff';
import { job } from '../core/state';
import { ClocksStep } from './ClocksStep';
import { CreditsStep } from './CreditsStep';
import { followClocks } from './clockStore';
import { GpsStep } from './GpsStep';
import { StillsDelivery } from './StillsDelivery';
import { namedPlacesOf, protectedPosition, protectionOf, sensitiveReason } from './gps';
import { gpsCount, gpsOutcome, gpsPlan, jobHasTrack, saveGps } from './writeGps';
import { KeywordsStep } from './KeywordsStep';
import { followKeywordStore, recordsOf, store } from './keywordStore';
import { keywordsOutcome, pairs, refreshPairs, saveKeywords, stillsToSave } from './writeKeywords';
import { creditSettings } from './credits';
import { credits, creditsLoaded, loadCredits } from './creditsStore';
import { OffloadedWriteDialog } from './OffloadedWriteDialog';
import { WriteModeDialog } from './WriteModeDialog';
import { provideReportValues } from './reportValues';
import { creditItems, creditsOutcome, saveCredits } from './writeCredits';

provideStepScreen(1, ClocksStep);
provideStepScreen(3, GpsStep);
provideStepScreen(4, CreditsStep);
// Until the export screens take the delivery step, it holds the stills' write-mode block.
if (!stepScreens.value[8]) provideStepScreen(8, StillsDelivery);
provideStepScreen(7, KeywordsStep);
followKeywordStore();
followClocks();
provideFrameDialog('write-mode', WriteModeDialog);
provideFrameDialog('offloaded-write', OffloadedWriteDialog);
provideReportValues();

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

async function runPositions(): Promise<string> {
  const j = job.value;
  if (gpsCount(gpsPlan(j), jobHasTrack(j)) === 0) return 'Nothing to save.';
  await saveGps();
  return gpsOutcome.value?.text ?? '';
}

stageRunners.value = { ...stageRunners.value, positions: runPositions, credits: runCredits, savekw: runSaveKeywords };
provideReadySaver('positions', async () => {
  await saveGps();
  if (gpsOutcome.value?.tone === 'error') throw new Error(gpsOutcome.value.text);
});

// Where a position may leave the page: a sensitive file's protected position (or none).
positionProtection.value = (f, p) => {
  const kept = job.value.kept;
  const prot = protectionOf(kept);
  const reason = sensitiveReason(prot, namedPlacesOf(kept), p, f.tag?.keywords ?? [], f.tag?.caption ?? '');
  return reason ? protectedPosition(p.lat, p.lon, prot.mode) : { lat: p.lat, lon: p.lon };
};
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
