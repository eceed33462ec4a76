// Hints and tips: the table of one-line tips and the rules that decide which
// one a screen shows. At most three tips are newly shown per UTC day; a tip
// shown before comes back on later days until it is marked done.

import { setTipsState, tipsState, type TipsState } from '../settings/tips';

export type TipPlatform = 'desktop' | 'ios' | 'android';

export interface Tip {
  id: string;
  /** The platforms it is for; empty means all. */
  platforms: readonly TipPlatform[];
  screen: string;
  /** The text for pointer devices (the desktop page's), and for touch devices. */
  pointer?: string;
  touch?: string;
  /** When a screen offers it, and when it counts as done. */
  when: string;
  doneWhen: string;
}

export const TIPS: readonly Tip[] = [
  {
    id: 'desk.offload',
    platforms: ['desktop'],
    screen: 'offload',
    pointer:
      'Plug a card in and it appears under Sources by itself. Add a folder on each drive it goes to under Destinations, then click Copy and verify. Every copy is checked before the card counts as safe to format.',
    when: 'no offload queue runs and no offload is in progress',
    doneWhen: 'the user clicks Got it',
  },
  {
    id: 'desk.phone',
    platforms: ['desktop'],
    screen: 'phone',
    pointer:
      'On the phone, open Quenwick Field › Days › Share with Quenwick, on the same Wi-Fi. Then click Pair… and type the six-digit code it shows.',
    when: 'no phone is paired',
    doneWhen: 'a phone gets paired',
  },
];

export const NEW_TIPS_PER_DAY = 3;

/** The tips the desktop page uses: for the desktop (or for every platform) and with a pointer text. */
export function desktopTip(id: string): Tip | undefined {
  const tip = TIPS.find((t) => t.id === id);
  if (!tip || !tip.pointer) return undefined;
  if (tip.platforms.length > 0 && !tip.platforms.includes('desktop')) return undefined;
  return tip;
}

/** The UTC day of a moment, "YYYY-MM-DD". */
export function utcDay(nowMs: number): string {
  return new Date(nowMs).toISOString().slice(0, 10);
}

export function newTipsToday(s: TipsState, nowMs: number): number {
  return s.day === utcDay(nowMs) ? s.count : 0;
}

export function mayShowTip(s: TipsState, id: string, nowMs: number): boolean {
  if (!s.on || !desktopTip(id) || s.done.includes(id)) return false;
  return id in s.shown || newTipsToday(s, nowMs) < NEW_TIPS_PER_DAY;
}

/** The state after a tip was shown: only its first showing is recorded and counted. */
export function markShown(s: TipsState, id: string, nowMs: number): TipsState {
  if (id in s.shown) return s;
  return { ...s, shown: { ...s.shown, [id]: nowMs }, day: utcDay(nowMs), count: newTipsToday(s, nowMs) + 1 };
}

export function markDone(s: TipsState, id: string): TipsState {
  return s.done.includes(id) ? s : { ...s, done: [...s.done, id] };
}

export type TipOffer = readonly [id: string, condition: boolean];

/** The first offered tip whose condition holds and that may be shown, or null. */
export function pickTip(s: TipsState, offers: readonly TipOffer[], nowMs: number): Tip | null {
  for (const [id, condition] of offers) if (condition && mayShowTip(s, id, nowMs)) return desktopTip(id)!;
  return null;
}

// The state changes every tip box calls.

export function tipShown(id: string, nowMs = Date.now()): void {
  const next = markShown(tipsState.value, id, nowMs);
  if (next !== tipsState.value) setTipsState(next);
}

export function tipDone(id: string): void {
  const next = markDone(tipsState.value, id);
  if (next !== tipsState.value) setTipsState(next);
}
