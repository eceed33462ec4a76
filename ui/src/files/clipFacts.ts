// What a clip's card says about it, from its clip record: length, frame rate, picture size,
// time code, raw format and, for sound recordings, scene, take, circled take and tracks. Plain
// texts: the card shows them as text, whatever a clip, sidecar, iXML or tool wrote.

import type { ClipRecord } from '../bridge/commands';

export const ROUGH_GPS = 'camera GPS only to the nearest minute (about ±2 km), so not used';

/** A length as "m:ss", or "h:mm:ss" from an hour. */
export function clipDuration(seconds: number): string {
  const s = Math.max(0, Math.round(seconds));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const ss = String(s % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${ss}` : `${m}:${ss}`;
}

/** The card's facts in order; what the record doesn't know is left out. */
export function clipFacts(c: ClipRecord): string[] {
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
  if (c.audioOnly) {
    if (c.scene) facts.push(`Scene ${c.scene}`);
    if (c.take) facts.push(`Take ${c.take}`);
    if (c.circled) facts.push('◯ Circled');
    if (c.tracks.length > 0) facts.push(`Tracks: ${c.tracks.join(', ')}`);
  }
  return facts;
}
