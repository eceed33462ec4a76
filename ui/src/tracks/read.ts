// One reader for every track file: a Timeline export when the path ends in
// ".json" or the text looks like JSON, else GPX.

import { readGpx, type GpxRead, type TrackPoint } from './gpx';
import { readTimeline } from './timeline';

export type TrackKind = 'gpx' | 'timeline';

export interface TrackRead {
  kind: TrackKind;
  points: TrackPoint[];
  /** Points a GPX file held that were left out (0, 0, no position, releases, takes, card records). */
  dropped: number;
  /** What a GPX file's waypoints carry; null for a Timeline export. */
  gpx: GpxRead | null;
}

export function trackKindOf(path: string, text: string): TrackKind {
  return /\.json$/i.test(path) || /^\s*[{[]/.test(text) ? 'timeline' : 'gpx';
}

/** Reads a track file's text; throws with the reason in the user's words. */
export function readTrackText(path: string, text: string): TrackRead {
  const kind = trackKindOf(path, text);
  if (kind === 'timeline') return { kind, points: readTimeline(text), dropped: 0, gpx: null };
  const gpx = readGpx(text, path);
  return { kind, points: gpx.points, dropped: gpx.dropped, gpx };
}
