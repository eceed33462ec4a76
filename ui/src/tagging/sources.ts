// Where keywords come from: the settings file "keywords.json" {source, min}, the source in
// effect once the key and the on-device engine are known, and whether the step can run.

import { isObject, parseJson } from '../settings/json';

export const KEYWORDS_FILE = 'keywords.json';
export type SourceSetting = 'auto' | 'local' | 'gemini' | 'both';
export type Effective = Exclude<SourceSetting, 'auto'>;
export const DEFAULT_MIN = 0.3;

export interface KeywordSettings {
  source: SourceSetting;
  /** The lowest label confidence of on-device labels, strictly between 0 and 1. */
  min: number;
}

export function defaultKeywordSettings(): KeywordSettings {
  return { source: 'auto', min: DEFAULT_MIN };
}

/** The file's settings; anything unreadable or out of range keeps its default. */
export function parseKeywordSettings(text: string | null): KeywordSettings {
  const out = defaultKeywordSettings();
  const v = parseJson(text);
  if (!isObject(v)) return out;
  if (v.source === 'local' || v.source === 'gemini' || v.source === 'both' || v.source === 'auto') out.source = v.source;
  if (typeof v.min === 'number' && v.min > 0 && v.min < 1) out.min = v.min;
  return out;
}

export function keywordSettingsText(s: KeywordSettings): string {
  return JSON.stringify({ source: s.source, min: s.min });
}

/** "auto" becomes Gemini when a key is saved or there is no on-device engine, else this computer. */
export function effectiveSource(source: SourceSetting, keySaved: boolean, visionVersion: string | null): Effective {
  if (source !== 'auto') return source;
  return keySaved || visionVersion === null ? 'gemini' : 'local';
}

export const usesGemini = (e: Effective) => e !== 'local';
export const usesLabels = (e: Effective) => e !== 'gemini';

/** The step can run: Gemini, when used, has a key and instructions; labels, when used, an engine. */
export function sourceReady(e: Effective, keySaved: boolean, instructions: string, visionVersion: string | null): boolean {
  const geminiOk = !usesGemini(e) || (keySaved && instructions.trim() !== '');
  const labelsOk = !usesLabels(e) || visionVersion !== null;
  return geminiOk && labelsOk;
}
