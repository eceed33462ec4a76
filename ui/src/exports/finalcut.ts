// finalcut.fcpxml: the clips as an event of Final Cut Pro (FCPXML 1.10), one format per picture
// size and rate, one asset per clip, and per clip its note, keywords, Favorite rating and shot
// markers. Every attribute and text goes through the XML rule, so no clip, caption or keyword
// can break the document.

import type { ClipExportRecord } from './record';
import { clipName, fileUrl, gpsText, placeText, xmlText } from './text';
import { startFrame, timecodeFormat } from './timecode';

/** A shot as a marker: its first frame (from the clip's start) and its length, both in frames. */
export interface Marker {
  first: number;
  length: number;
  text: string;
}

/**
 * The clip's shot markers: only for picture clips with frames and shots; each shot with text
 * starts on the frame nearest its start (held inside the clip) and lasts at least one frame.
 */
export function shotMarkers(r: ClipExportRecord): Marker[] {
  if (r.audioOnly || r.frames <= 0 || r.shots.length === 0) return [];
  const rate = r.fpsNum / r.fpsDen;
  const out: Marker[] = [];
  for (const s of r.shots) {
    if (!s.text) continue;
    const first = Math.min(r.frames - 1, Math.max(0, Math.round(s.start * rate)));
    const end = Math.min(r.frames, Math.max(first + 1, Math.round(s.end * rate)));
    out.push({ first, length: end - first, text: s.text });
  }
  return out;
}

/** n frames as FCPXML time, the fraction not reduced ("250/25s", "300300/30000s"); "0s" for none. */
export function rationalTime(n: number, fpsNum: number, fpsDen: number): string {
  return n === 0 ? '0s' : `${n * fpsDen}/${fpsNum}s`;
}

/** The asset's uid: FNV-1a and a variant of it over the path's UTF-16 units, as 8-4-4-4-12 hex digits. */
export function assetUid(path: string): string {
  let h1 = 2166136261;
  let h2 = 16777619;
  for (let i = 0; i < path.length; i++) {
    const unit = path.charCodeAt(i);
    h1 = Math.imul(h1 ^ unit, 16777619) >>> 0;
    h2 = Math.imul(h2 ^ unit, 2166136261) >>> 0;
  }
  const hex = (h: number) => h.toString(16).padStart(8, '0');
  const d = (hex(h1) + hex(h2)).repeat(2);
  return `${d.slice(0, 8)}-${d.slice(8, 12)}-${d.slice(12, 16)}-${d.slice(16, 20)}-${d.slice(20, 32)}`;
}

/** The keywords as Final Cut Pro takes them: a keyword's commas (and the space round them) made one space. */
export function keywordsWithoutCommas(keywords: readonly string[]): string[] {
  return keywords.map((k) => k.replace(/\s*,\s*/g, ' ').trim()).filter((k) => k !== '');
}

/** A note of the editing timelines: the first text, then the place and "GPS {position}", the non-empty ones joined with " | ". */
export function timelineNote(r: ClipExportRecord, first: string): string {
  const gps = gpsText(r.lat, r.lon);
  return [first, placeText(r), gps ? `GPS ${gps}` : ''].filter((x) => x !== '').join(' | ');
}

const attrs = (pairs: readonly [string, string | number][]) => pairs.map(([k, v]) => ` ${k}="${xmlText(String(v))}"`).join('');

export function finalCutXml(records: readonly ClipExportRecord[], jobName: string): string {
  const lines = ['<?xml version="1.0" encoding="UTF-8"?>', '<!DOCTYPE fcpxml>', '<fcpxml version="1.10">', '  <resources>'];
  const formats = new Map<string, string>();
  const formatOf = new Map<ClipExportRecord, string>();
  records.forEach((r, i) => {
    if (!r.audioOnly) {
      const key = `${r.width}x${r.height}@${r.fpsNum}/${r.fpsDen}`;
      let id = formats.get(key);
      if (!id) {
        id = `f${formats.size + 1}`;
        formats.set(key, id);
        lines.push(`    <format${attrs([['id', id], ['frameDuration', `${r.fpsDen}/${r.fpsNum}s`], ['width', r.width], ['height', r.height]])}/>`);
      }
      formatOf.set(r, id);
    }
    const a: [string, string | number][] = [
      ['id', `a${i + 1}`],
      ['name', clipName(r.fileName)],
      ['uid', assetUid(r.path)],
      ['start', rationalTime(startFrame(r), r.fpsNum, r.fpsDen)],
      ['duration', rationalTime(r.frames, r.fpsNum, r.fpsDen)],
    ];
    if (!r.audioOnly) a.push(['hasVideo', '1'], ['format', formatOf.get(r)!]);
    if (r.hasAudio) a.push(['hasAudio', '1'], ['audioSources', '1'], ['audioChannels', r.audioChannels || 2], ['audioRate', r.audioRate || 48000]);
    lines.push(`    <asset${attrs(a)}>`, `      <media-rep${attrs([['kind', 'original-media'], ['src', fileUrl(r.path)]])}/>`, '    </asset>');
  });
  lines.push('  </resources>', `  <event${attrs([['name', jobName.trim() || 'Quenwick import']])}>`);
  records.forEach((r, i) => {
    const start = startFrame(r);
    const span: [string, string][] = [
      ['start', rationalTime(start, r.fpsNum, r.fpsDen)],
      ['duration', rationalTime(r.frames, r.fpsNum, r.fpsDen)],
    ];
    const clip: [string, string | number][] = [['ref', `a${i + 1}`], ['name', clipName(r.fileName)], ...span];
    if (!r.audioOnly) clip.push(['format', formatOf.get(r)!]);
    clip.push(['tcFormat', timecodeFormat(r)]);
    lines.push(`      <asset-clip${attrs(clip)}>`);
    const note = timelineNote(r, r.description);
    if (note) lines.push(`        <note>${xmlText(note)}</note>`);
    const keywords = keywordsWithoutCommas(r.keywords).join(', ');
    if (keywords) lines.push(`        <keyword${attrs([...span, ['value', keywords]])}/>`);
    if (r.rating >= 4) lines.push(`        <rating${attrs([...span, ['value', 'favorite']])}/>`);
    for (const m of shotMarkers(r)) {
      lines.push(
        `        <marker${attrs([['start', rationalTime(start + m.first, r.fpsNum, r.fpsDen)], ['duration', rationalTime(m.length, r.fpsNum, r.fpsDen)], ['value', m.text]])}/>`,
      );
    }
    lines.push('      </asset-clip>');
  });
  lines.push('  </event>', '</fcpxml>');
  return lines.join('\n') + '\n';
}
