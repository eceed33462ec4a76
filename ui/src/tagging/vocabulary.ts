// The client's keyword vocabulary: preferred terms with their variant spellings, in
// "suggest" mode (unknown keywords stay) or "strict" mode (unknown keywords go). Keywords are
// matched by a normal form: NFC, white space collapsed, lower case, a plain singular.

import { isObject } from '../settings/json';

export interface Vocabulary {
  mode: 'suggest' | 'strict';
  terms: { preferred: string; variants: string[] }[];
}

/** A plain English singular: "ladies" → "lady", "churches" → "church", "dogs" → "dog"; "glass", "bus" stay. */
export function singular(word: string): string {
  if (word.length > 4) {
    if (word.endsWith('ies')) return `${word.slice(0, -3)}y`;
    if (/(ches|shes|sses|xes)$/.test(word)) return word.slice(0, -2);
  }
  if (word.length > 3 && word.endsWith('s') && !word.endsWith('ss') && !word.endsWith('us')) return word.slice(0, -1);
  return word;
}

export const collapse = (k: string) => k.trim().replace(/\s+/g, ' ');

export function normalForm(k: string): string {
  return singular(collapse(k.normalize('NFC')).toLowerCase());
}

/** The vocabulary of a client preset ("vocabulary": {mode, terms: [{preferred, variants}]}), or null. */
export function vocabularyOf(preset: unknown): Vocabulary | null {
  if (!isObject(preset) || !isObject(preset.vocabulary)) return null;
  const v = preset.vocabulary;
  const terms: Vocabulary['terms'] = [];
  for (const t of Array.isArray(v.terms) ? v.terms : []) {
    if (!isObject(t) || typeof t.preferred !== 'string' || collapse(t.preferred) === '') continue;
    const variants = Array.isArray(t.variants) ? t.variants.filter((x): x is string => typeof x === 'string') : [];
    terms.push({ preferred: collapse(t.preferred), variants });
  }
  if (terms.length === 0) return null;
  return { mode: v.mode === 'strict' ? 'strict' : 'suggest', terms };
}

/** The keywords through the vocabulary: known ones in their preferred form, unknown ones kept or dropped, no repeats. */
export function applyVocabulary(keywords: readonly string[], v: Vocabulary | null): string[] {
  const lookup = new Map<string, string>();
  for (const t of v?.terms ?? []) {
    for (const form of [t.preferred, ...t.variants]) {
      const n = normalForm(form);
      if (n && !lookup.has(n)) lookup.set(n, t.preferred);
    }
  }
  const out: string[] = [];
  const seen = new Set<string>();
  for (const k of keywords) {
    const text = collapse(k);
    if (!text) continue;
    const known = v ? lookup.get(normalForm(text)) : undefined;
    if (v && known === undefined && v.mode === 'strict') continue;
    const word = known ?? text;
    const n = normalForm(word);
    if (seen.has(n)) continue;
    seen.add(n);
    out.push(word);
  }
  return out;
}

/** The preferred terms the labeller and Gemini are given (at most 300). */
export function preferredTerms(v: Vocabulary | null): string[] {
  return (v?.terms ?? []).slice(0, 300).map((t) => t.preferred);
}
