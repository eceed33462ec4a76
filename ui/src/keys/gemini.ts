// The Gemini key screen's texts and rules, and the tier gate that runs before anything is
// sent to Gemini. Pure: the screen and the features that call Gemini pass the facts in.

import type { KeyStatus } from '../bridge/commands';
import type { Tier, TierState } from '../settings/geminiTier';

export const DEFAULT_MODEL = 'gemini-2.5-flash';

export const NO_KEY =
  'No key saved. Keywords are still found on this computer; Gemini captions and headlines are off until a key is added.';

/** "Ana Lima, ending mnop", or "Unnamed key, ending …". */
export function keyLine(s: KeyStatus): string {
  return `${s.label ?? 'Unnamed key'}, ending ${s.ending ?? ''}`;
}

export function removeQuestion(label: string | null): string {
  return `Remove ${label ? `${label}'s key` : 'the saved key'} from this computer? Tagging stops until a new key is saved.`;
}

/** "paid tier, confirmed since 5 May 2024" and the like; `date` writes the stamp in the locale's words. */
export function tierText(t: TierState, date: (iso: string) => string): string {
  const what = t.tier === 'paid' ? 'paid tier, confirmed' : t.tier === 'free' ? 'free tier (from a quota error)' : 'not confirmed';
  return t.at ? `${what} since ${date(t.at)}` : what;
}

/** The billing check box: ticked writes "paid" with its note, cleared "unknown" without one. */
export function tierFromBilling(on: boolean, nowIso: string): TierState {
  return on ? { tier: 'paid', at: nowIso, note: 'Confirmed by the user' } : { tier: 'unknown', at: nowIso };
}

/** A failed Gemini call's text that names the free tier makes the stored tier "free"; null when nothing changes. */
export function tierAfterFailure(text: string, current: TierState, nowIso: string): TierState | null {
  if (!text.includes('[free tier]') || current.tier === 'free') return null;
  return { tier: 'free', at: nowIso, note: 'A quota error named the free tier.' };
}

const EUROPE_OUTSIDE = new Set([
  'Europe/Moscow', 'Europe/Istanbul', 'Europe/Minsk', 'Europe/Kyiv', 'Europe/Kiev', 'Europe/Belgrade', 'Europe/Sarajevo',
  'Europe/Skopje', 'Europe/Podgorica', 'Europe/Tirane', 'Europe/Chisinau', 'Europe/Simferopol', 'Europe/Kaliningrad',
  'Europe/Samara', 'Europe/Volgograd', 'Europe/Saratov', 'Europe/Ulyanovsk', 'Europe/Astrakhan', 'Europe/Kirov',
  'Europe/Uzhgorod', 'Europe/Zaporozhye',
]);
const ALSO_INSIDE = new Set([
  'Atlantic/Canary', 'Atlantic/Madeira', 'Atlantic/Azores', 'Atlantic/Reykjavik', 'Atlantic/Faroe', 'Atlantic/Faeroe',
  'Indian/Reunion', 'Indian/Mayotte', 'America/Martinique', 'America/Guadeloupe', 'America/Cayenne', 'Arctic/Longyearbyen',
]);

/** The time zone lies in the EEA, Switzerland or the UK, where only Google's Paid Services may be used. */
export function inPaidOnlyRegion(timeZone: string | null | undefined): boolean {
  const tz = (timeZone ?? '').trim();
  if (tz === '') return false;
  if (tz.startsWith('Europe/')) return !EUROPE_OUTSIDE.has(tz);
  return ALSO_INSIDE.has(tz);
}

export type GateAnswer = { kind: 'go' } | { kind: 'warn'; text: string } | { kind: 'refuse'; text: string };

/** Decides, before a batch goes to Gemini, whether it may; a warning is shown once per page life by the caller. */
export function tierGate(tier: Tier, timeZone: string | null | undefined, confidential: boolean): GateAnswer {
  if (tier === 'paid') return { kind: 'go' };
  if (confidential) {
    return {
      kind: 'refuse',
      text: "This is a confidential job and the Gemini key isn't confirmed as a paid one. Google's free tier may use what's sent to improve its products and lets its reviewers read it. Set up a key in a Google Cloud project with billing on, confirm it under Gemini key, or choose keywords on this computer.",
    };
  }
  const region = inPaidOnlyRegion(timeZone);
  if (region && tier === 'free') {
    return {
      kind: 'refuse',
      text: "This key is on Google's free tier. Google's terms allow only Paid Services for apps like Quenwick used in the EEA, Switzerland or the UK (your computer's region looks like one of those). Set up a key in a Google Cloud project with billing on and confirm it under Gemini key.",
    };
  }
  if (region) {
    return {
      kind: 'refuse',
      text: "The Gemini key isn't confirmed as a paid one. Google's terms allow only Paid Services for apps like Quenwick used in the EEA, Switzerland or the UK (your computer's region looks like one of those). Confirm the key under Gemini key once it's in a Google Cloud project with billing on.",
    };
  }
  return {
    kind: 'warn',
    text:
      tier === 'free'
        ? "This Gemini key is on Google's free tier: Google may use what's sent to improve its products and its reviewers may read it. Fine for your own work; for a client's shoot, use a paid key (Gemini key settings)."
        : "The Gemini key isn't confirmed as paid. On the free tier Google may use what's sent to improve its products; for a client's shoot, use a key in a Google Cloud project with billing on and confirm it under Gemini key.",
  };
}
