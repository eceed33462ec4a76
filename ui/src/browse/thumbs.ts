// The browse grid's develop thumbnails: while the grid shows and the touch-up screen is
// closed, each picture whose settings differ from those of its last thumbnail is sent, one at
// a time, to `develop_thumb`. A picture without settings shows its preview again, with no
// call. A failed thumbnail still counts as done for those settings, so nothing loops.

import { signal } from '@preact/signals';
import { errorText } from '../bridge';
import { developThumb } from '../bridge/commands';
import { addLog } from '../core/log';
import { baseName } from '../core/job';
import { isSet, type TouchUp } from './settings';
import { noteDevelopFailure } from './state';

/** Each picture's develop thumbnail file, for the pictures that have settings. */
export const thumbnails = signal<ReadonlyMap<string, string>>(new Map());

const NONE = '{}';
const made = new Map<string, string>();
let running = false;

/** Runs the loop over `wanted()` (the grid's touchable pictures and their settings) while `active()`. */
export async function makeThumbnails(wanted: () => readonly (readonly [string, TouchUp | undefined])[], active: () => boolean): Promise<void> {
  if (running) return;
  running = true;
  try {
    while (active()) {
      const next = wanted().find(([path, s]) => (made.get(path) ?? NONE) !== keyOf(s));
      if (!next) break;
      const [path, s] = next;
      const key = keyOf(s);
      made.set(path, key);
      if (!isSet(s)) {
        const rest = new Map(thumbnails.value);
        rest.delete(path);
        thumbnails.value = rest;
        continue;
      }
      try {
        const t = await developThumb(path, { ...s });
        if (t.ok) thumbnails.value = new Map(thumbnails.value).set(path, t.out);
        else addLog(`${baseName(path)}: ${t.error || "Couldn't develop this file."}`, 'warn');
      } catch (e) {
        const text = errorText(e);
        noteDevelopFailure(text);
        addLog(`${baseName(path)}: ${text}`, 'warn');
      }
    }
  } finally {
    running = false;
  }
}

function keyOf(s: TouchUp | undefined): string {
  return isSet(s) ? JSON.stringify(s) : NONE;
}
