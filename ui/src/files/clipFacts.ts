// What a clip's card says about it, from its clip record: length, frame rate, picture size,
// time code, raw format, scene, take and circled take (from the on-set logs, else a sound
// recording's own) and tracks. Plain texts: the card shows them as text, whatever a clip,
// sidecar, iXML, log or tool wrote.

import type { ClipRecord } from '../bridge/commands';
import type { LogDetails } from '../core/job';

export const ROUGH_GPS = 'camera GPS only to the nearest minute (about ±2 km), so not used';

/** A length as "m:ss", or "h:mm:ss" from an hour. */
export function clipDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/**
 * The card's facts in order; what the record doesn't know is left out. Scene, take and circled
 * come from the clip's log details when they give them, else from a sound recording's own.
 */
export function clipFacts(c: ClipRecord, log: LogDetails | null = null): string[] {
  const facts: string[] = [];
  if (c.durationSec > 0) facts.push(clipDuration(c.durationSec));
  if (c.fpsNum > 0 && c.fpsDen > 0) {
    const rate = `${(c.fpsNum / c.fpsDen).toFixed(2)} fps`;
    facts.push(c.recordFps !== null ? `${rate} (shot at ${c.recordFps})` : rate);
  }
  if (c.width > 0 && c.height > 0) facts.push(`${c.width}×${c.height}`);
  if (c.timecode) facts.push(`TC ${c.timecode}`);
  if (c.rawFormat) facts.push(c.proxy ? `${c.rawFormat} (pictures from its proxy)` : c.rawFormat);
  if (c.roughGps && c.lat === null) facts.push(ROUGH_GPS);
  const own = c.audioOnly ? c : null;
  const scene = log?.scene ?? own?.scene;
  const take = log?.take ?? own?.take;
  if (scene) facts.push(`Scene ${scene}`);
  if (take) facts.push(`Take ${take}`);
  if (log?.circled ?? own?.circled) facts.push('◯ Circled');
  if (own && own.tracks.length > 0) facts.push(`Tracks: ${own.tracks.join(', ')}`);
  return facts;
}
