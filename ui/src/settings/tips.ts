// The hints-and-tips state, kept in the web view's local storage under
// "quenwick.tips" and shared by every window (the last writer wins). Read once
// when the page script loads; every change rewrites the whole item. When local
// storage fails the state lives in memory for the page's life.

import { signal } from '@preact/signals';
import { isObject } from './json';

export const TIPS_ITEM = 'quenwick.tips';

export interface TipsState {
  on: boolean;
  /** Ids of the tips the user has seen through. */
  done: string[];
  /** Tip id to the time (ms since 1970) it was first shown. */
  shown: Record<string, number>;
  /** "YYYY-MM-DD" (UTC) of the last newly shown tip. */
  day: string;
  /** Tips newly shown on that day. */
  count: number;
}

export function defaultTipsState(): TipsState {
  return { on: true, done: [], shown: {}, day: '', count: 0 };
}

/** The stored item; anything that is not an object gives the defaults, and anything but false is on. */
export function parseTipsState(text: string | null): TipsState {
  const s = defaultTipsState();
  if (text === null) return s;
  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    return s;
  }
  if (!isObject(json)) return s;
  s.on = json.on !== false;
  if (Array.isArray(json.done)) s.done = json.done.filter((id): id is string => typeof id === 'string');
  if (isObject(json.shown)) {
    for (const [id, at] of Object.entries(json.shown)) if (typeof at === 'number' && Number.isFinite(at)) s.shown[id] = at;
  }
  if (typeof json.day === 'string') s.day = json.day;
  if (typeof json.count === 'number' && Number.isFinite(json.count)) s.count = json.count;
  return s;
}

function readStored(): TipsState {
  try {
    return parseTipsState(globalThis.localStorage?.getItem(TIPS_ITEM) ?? null);
  } catch {
    return defaultTipsState();
  }
}

/** Every tip box of the page watches this. */
export const tipsState = signal<TipsState>(readStored());

/** Sets the state and rewrites the stored item; a storage failure is ignored. */
export function setTipsState(s: TipsState): void {
  tipsState.value = s;
  try {
    globalThis.localStorage?.setItem(TIPS_ITEM, JSON.stringify(s));
  } catch {
    // The state stays in memory.
  }
}

/** Reads the stored item again (for tests and for a page that wants another window's changes). */
export function reloadTipsState(): void {
  tipsState.value = readStored();
}

/** The rail footer's and the palette's switch. */
export function setTipsOn(on: boolean): void {
  setTipsState({ ...tipsState.value, on });
}

/** "Show tips again": on, nothing done, nothing shown, count 0. */
export function showTipsAgain(): void {
  setTipsState(defaultTipsState());
}
