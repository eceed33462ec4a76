// What the frame derives from the window's state: the workspace context, the
// media the job shows, the visible steps with their rail states. Computed
// signals, so the rail, the palette and the screens agree.

import { computed } from '@preact/signals';
import { prefs } from '../settings/prefs';
import { CATALOGUE, inUseFrom, jobMedia, visibleSteps, type WorkspaceContext } from './workspace';
import { activeFiles, fieldLogCount, jobMediaCounts, logValueCount, namedPlaceCount, stepFacts } from './job';
import { backgroundPreviews, job, keyStatus, workspace } from './state';
import { railGroups, railSteps } from './steps';
import { keywordSource, photoTrackPoints, readySavers, type ReadyKind, type ReadySaver } from './handoff';
import { keywordSourceCanRun } from './fasttrack';
import { readyItems } from './saveReady';

/** The job's facts that decide which optional features it already uses. */
export const inUse = computed(() => {
  const j = job.value;
  const files = activeFiles(j);
  return inUseFrom({
    anyStars: files.some((f) => (f.tag?.rating ?? 0) > 0),
    anyTranscript: files.some((f) => f.transcript !== ''),
    anyNamedPlace: namedPlaceCount(j) > 0 || files.some((f) => !!f.place?.named),
    crewTrack: j.tracks.some((t) => !!t.crew),
    anyFieldLog: fieldLogCount(j) > 0,
    anyLogValues: logValueCount(j) > 0,
  });
});

export const workspaceContext = computed<WorkspaceContext>(() => ({
  workspace: workspace.value,
  prefs: prefs.value,
  counts: jobMediaCounts(job.value),
  inUse: inUse.value,
}));

export const media = computed(() => jobMedia(workspaceContext.value));
export const visible = computed(() => visibleSteps(workspaceContext.value));

export const facts = computed(() =>
  stepFacts(job.value, {
    media: media.value,
    geminiWanted: keywordSource.value.gemini,
    keySaved: keyStatus.value.saved,
    previewsRunning: backgroundPreviews.value,
    photoTrack: photoTrackPoints.value > 0,
  }),
);

export const rail = computed(() => railSteps(visible.value, facts.value, media.value));
export const railByGroup = computed(() => railGroups(rail.value));

export const previewsExist = computed(() => job.value.files.some((f) => f.preview !== ''));

/** The chosen keyword source can run now. */
export const keywordsCanRun = computed(() => keywordSourceCanRun(keywordSource.value, keyStatus.value.saved));

/** What "Save everything that's ready" would save now, by the steps' own counts; empty hides the button and the palette entry alike. */
export const ready = computed(() => {
  const counts: Partial<Record<ReadyKind, number>> = {};
  for (const [kind, saver] of Object.entries(readySavers.value) as [ReadyKind, ReadySaver][]) counts[kind] = saver.waiting();
  return readyItems(counts);
});

export const catalogueCount = CATALOGUE.length;
