// Hands the frame the camera clocks step and the steps that save metadata into
// the stills (positions, credits and places, keywords): their screens, their
// fast-track stages and their parts of "Save everything that's ready", the
// clock offsets and the protection of sensitive places other screens read,
// the credits fact of the overview, and the write-mode question.

import { effect } from '@preact/signals';
import { creditFacts, positionProtection, provideFrameDialog, provideReadySaver, provideStepScreen, stageRunners } from '../core/handoff';
import type { StageOutcome } from '../core/fasttrack';
import { job } from '../core/state';
import { counted } from '../core/text';
import { ClocksStep } from './ClocksStep';
import { CreditsStep } from './CreditsStep';
import { GpsStep } from './GpsStep';
import { namedPlacesOf, protectedPosition, protectionOf, sensitiveReason } from './gps';
import { followJobFacts, jobSources } from './jobFacts';
import { pendingStills } from './positions';
import type { WriteSummary } from './prepare';
import { gpsPlan, saveGps, stillsToPlace } from './writeGps';
import { KeywordsStep } from './KeywordsStep';
import { followKeywordStore, recordsOf, store } from './keywordStore';
import { pairs, refreshPairs, saveKeywords, stillsToSave } from './writeKeywords';
import { creditSettings } from './credits';
import { credits, creditsLoaded, loadCredits } from './creditsStore';
import { OffloadedWriteDialog } from './OffloadedWriteDialog';
import { WriteModeDialog } from './WriteModeDialog';
import { provideReportValues } from './reportValues';
import { creditItems, CREDITS_STEP, saveCredits } from './writeCredits';

provideStepScreen(1, ClocksStep);
provideStepScreen(3, GpsStep);
provideStepScreen(4, CreditsStep);
provideStepScreen(7, KeywordsStep);
followKeywordStore();
followJobFacts();
provideFrameDialog('write-mode', WriteModeDialog);
provideFrameDialog('offloaded-write', OffloadedWriteDialog);
provideReportValues();

/** A write stage's note: what it saved, its files that failed, or (thrown) what stopped it. */
function stageNote(r: WriteSummary | null, saved: (n: number) => string): StageOutcome {
  if (!r) throw new Error('nothing was written (the write was cancelled)');
  if (r.error !== null) throw new Error(r.error);
  if (r.failures > 0) {
    return { note: `${saved(r.saved)} ${counted(r.failures, 'file', 'files')} couldn't be written; the step lists them.`, failed: true };
  }
  return saved(r.saved);
}

/** A write asked for by "Save everything that's ready" rejects with what went wrong. */
function rejectFailed(r: WriteSummary | null): void {
  if (r?.error) throw new Error(r.error);
  if (r && r.failures > 0) throw new Error(`${counted(r.failures, 'file', 'files')} couldn't be written; the step lists them`);
}

async function runPositions(): Promise<StageOutcome> {
  const j = job.value;
  if (stillsToPlace(j, gpsPlan(j), jobSources(j)) === 0) return 'No positions to save (no track or pins cover the stills, or they already have GPS).';
  return stageNote(await saveGps(), (n) => `Positions saved for ${n} stills.`);
}

async function runCredits(): Promise<StageOutcome> {
  await loadCredits();
  if (creditItems(job.value, credits.value).length === 0) return 'No credits or places to save.';
  const r = await saveCredits();
  return stageNote(r, (n) => (r?.places ? `Credits and places saved into ${n} stills.` : `Credits saved into ${n} stills.`));
}

async function runSaveKeywords(): Promise<StageOutcome> {
  await refreshPairs(job.value);
  if (stillsToSave(job.value, recordsOf(store.value?.doc), pairs.value).length === 0) return 'No keywords to save.';
  return stageNote(await saveKeywords(), (n) => `Keywords and captions saved into ${n} files.`);
}

stageRunners.value = { ...stageRunners.value, positions: runPositions, credits: runCredits, savekw: runSaveKeywords };

// "Save everything that's ready": each kind counted by its own step's rule.
provideReadySaver('positions', {
  waiting: () => pendingStills(job.value).length,
  save: async () => rejectFailed(await saveGps()),
});
provideReadySaver('credits', {
  waiting: () => (job.value.stepsDone.includes(CREDITS_STEP) ? 0 : creditItems(job.value, credits.value).length),
  save: async () => rejectFailed(await saveCredits()),
});
provideReadySaver('keywords', {
  waiting: () => stillsToSave(job.value, recordsOf(store.value?.doc), pairs.value).length,
  save: async () => rejectFailed(await saveKeywords()),
});

// Where a position may leave the page: a sensitive file's protected position (or none).
positionProtection.value = (f, p) => {
  const kept = job.value.kept;
  const prot = protectionOf(kept);
  const reason = sensitiveReason(prot, namedPlacesOf(kept), p, f.tag?.keywords ?? [], f.tag?.caption ?? '');
  return reason ? protectedPosition(p.lat, p.lon, prot.mode) : { lat: p.lat, lon: p.lon };
};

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
