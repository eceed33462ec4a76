// What goes to Gemini and the labeller with each picture or clip: the images (a clip's
// frames, else the still's preview), the frame times, the instructions with the job's
// reused and preferred keywords, and the position, place, time and speech the job's
// confidential and sensitive-place rules let out.

import type { TagRequest } from '../bridge/commands';
import type { ProtectPosition } from '../core/handoff';
import type { JobFile } from '../core/job';
import type { Vocabulary } from './vocabulary';
import { preferredTerms } from './vocabulary';

export const GENERAL_PRESET = [
  "You are cataloguing photographs for a professional photographer's archive.",
  'Return 8 to 20 short keywords covering what is actually visible: the subject, people and their roles or activities, objects and equipment, the setting and landscape, weather and light, and shot type (for example aerial, close-up, wide, portrait).',
  'Use the GPS position only to help tell places apart. Do not add place names unless they are unmistakable in the picture.',
  'Never guess. Leave a subject out rather than name it wrongly.',
  'Also return a one-sentence factual caption.',
].join('\n');

export const NATURE_PRESET = [
  "You are cataloguing photographs for a professional wildlife and natural history photographer's archive.",
  'Return 8 to 20 short keywords covering what is actually visible: species (common name, plus the scientific name only if you are confident), behaviour, habitat and landscape, weather and light, and shot type (for example aerial, close-up, wide).',
  'Use the GPS position only to help tell similar species apart. Do not add place names unless they are unmistakable in the picture.',
  'Never guess. Leave a subject out rather than name it wrongly.',
  'Also return a one-sentence factual caption.',
].join('\n');

/** 32-bit FNV-1a over the UTF-16 code units, as 8 lower-case hexadecimal digits. */
export function promptVersion(text: string): string {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

/** Keywords in at least two approved results, most frequent first (ties in first-seen order), at most 80. */
export function reusedKeywords(approved: readonly (readonly string[])[]): string[] {
  const counts = new Map<string, { word: string; n: number; first: number }>();
  let order = 0;
  for (const list of approved) {
    const here = new Set<string>();
    for (const k of list) {
      const t = k.trim();
      const key = t.toLowerCase();
      if (!t || here.has(key)) continue;
      here.add(key);
      const c = counts.get(key);
      if (c) c.n++;
      else counts.set(key, { word: t, n: 1, first: order++ });
    }
  }
  return [...counts.values()]
    .filter((c) => c.n >= 2)
    .sort((a, b) => b.n - a.n || a.first - b.first)
    .slice(0, 80)
    .map((c) => c.word);
}

/** The instructions as sent: the job's text, then the reused-keywords line and the vocabulary line when they apply. */
export function fullPrompt(instructions: string, reused: readonly string[], vocabulary: Vocabulary | null): string {
  let out = instructions;
  if (reused.length > 0) {
    out += `\nWhere they fit what you see, reuse these keywords already used in this job, spelt exactly like this: ${reused.join(', ')}. Add new ones only for things they don't cover.`;
  }
  const terms = preferredTerms(vocabulary);
  if (vocabulary && terms.length > 0) {
    out +=
      vocabulary.mode === 'strict'
        ? `\nUse only keywords from this list, spelled exactly as written: ${terms.join(', ')}.`
        : `\nPrefer these keywords, spelled exactly as written, before inventing new ones: ${terms.join(', ')}.`;
  }
  return out;
}

/** Frame i of n sits at (i + 0.5) / n of the clip; none for fewer than two frames or an unknown length. */
export function frameTimes(n: number, durationSec: number | null | undefined): number[] | null {
  if (n < 2 || !durationSec || !(durationSec > 0)) return null;
  return Array.from({ length: n }, (_, i) => ((i + 0.5) / n) * durationSec);
}

/** What the keyword store keeps of a file's preview: the picture, and a clip's frames and length. */
export interface PreviewFacts {
  preview: string;
  frames: string[];
  durationSec: number | null;
  soundOnly: boolean;
}

/** What goes to `tag_image` besides the model and the instructions, and the position as the sent log names it. */
export type Outgoing = Omit<TagRequest, 'model' | 'prompt'> & { position: 'none' | 'rounded' | 'exact' };

/** The place names of a file: pin, named place, location, city, state and country, each once. */
export function placeLine(f: JobFile): string {
  const out: string[] = [];
  for (const v of [f.position?.pinName, f.place?.named, f.place?.location, f.place?.city, f.place?.state, f.place?.country]) {
    const t = (v ?? '').trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out.join(', ');
}

/** What goes with one file, by the job's rules: a confidential job sends no position, place, time or speech. */
export function outgoing(f: JobFile, facts: PreviewFacts, confidential: boolean, protect: ProtectPosition | null): Outgoing {
  const previews = facts.frames.length > 0 ? facts.frames : [facts.preview];
  const times = f.kind === 'clip' && !facts.soundOnly ? frameTimes(facts.frames.length, facts.durationSec) : null;
  let lat: number | null = null;
  let lon: number | null = null;
  let position: Outgoing['position'] = 'none';
  let sensitive = false;
  if (!confidential && f.position) {
    // Without the job's protection in place nothing of the position leaves the page.
    const p = protect ? protect(f, f.position) : null;
    sensitive = !p || p.lat !== f.position.lat || p.lon !== f.position.lon;
    if (p) {
      lat = p.lat;
      lon = p.lon;
      position = sensitive ? 'rounded' : 'exact';
    }
  }
  const place = confidential || sensitive ? null : placeLine(f) || null;
  return {
    previews,
    lat,
    lon,
    captured: confidential ? null : f.captured,
    place,
    speech: confidential ? null : f.speechSummary.trim() || null,
    frameTimes: times,
    durationSec: times ? facts.durationSec : null,
    position,
  };
}
