// What the metadata steps work out from the job, laid onto it whenever it changes: the camera
// groups with their clock offsets, then every file's position, then its place. One settling
// pass, so a new clock, pin, track, named place or place group reaches every reader at once;
// settling a settled job changes nothing.

import { effect } from '@preact/signals';
import { photoTrackPoints } from '../core/handoff';
import type { Job } from '../core/job';
import { job, updateJob } from '../core/state';
import type { TrackPoint } from '../tracks/gpx';
import { trackPoints } from '../tracks/tracks';
import { withClocks } from './clockStore';
import type { Credits } from './credits';
import { credits } from './creditsStore';
import { withPlaces } from './jobPlaces';
import { photoTrack, positionSources, withPositions, type PositionSources } from './positions';

/** What a file's position and place are worked out from, each compared by identity. */
function inputsOf(j: Job, points: ReadonlyMap<string, readonly TrackPoint[]>, c: Credits): unknown[] {
  const k = j.kept;
  return [j.files, j.cameras, j.tracks, k.tracks, k.pins, k.nativeGps, k.usePhotoTrack, k.maxGapMin, k.cameraCredit, k.cardCredit,
    k.kitNotes, k.kitAlias, k.namedPlaces, k.placeGroups, k.photoPlace, points, c];
}

// The inputs of the job last settled: a change to anything else (a name typed, a step marked)
// finds them unchanged and costs nothing, however many files the job holds.
let settledInputs: unknown[] = [];

/** The job settled: clocks, positions, places; the same job when it already is. */
export function settleJob(j: Job, points: ReadonlyMap<string, readonly TrackPoint[]>, c: Credits): Job {
  const clocked = withClocks(j);
  const inputs = inputsOf(clocked, points, c);
  if (inputs.length === settledInputs.length && inputs.every((x, i) => x === settledInputs[i])) return clocked;
  const settled = withPlaces(withPositions(clocked, positionSources(clocked, points, c)));
  settledInputs = inputsOf(settled, points, c);
  return settled;
}

/** What the job's positions are worked out from now: its tracks as read, and its credits. */
export function jobSources(j: Job): PositionSources {
  return positionSources(j, trackPoints.value, credits.value);
}

export function followJobFacts(): () => void {
  return effect(() => {
    const j = job.value;
    const settled = settleJob(j, trackPoints.value, credits.value);
    photoTrackPoints.value = photoTrack(settled).length;
    if (settled !== j) queueMicrotask(() => updateJob((now) => settleJob(now, trackPoints.peek(), credits.peek())));
  });
}
