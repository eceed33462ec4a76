// The credits the step edits: kept in credits.json for the next job, loaded
// once per page.

import { signal } from '@preact/signals';
import { loadAppFile, saveAppFile } from '../bridge/commands';
import { errorText } from '../bridge';
import { addLog } from '../core/log';
import { creditsFromText, emptyCredits, type Credits } from './credits';

export const CREDITS_FILE = 'credits.json';

export const credits = signal<Credits>(emptyCredits());
export const creditsLoaded = signal(false);

let loading: Promise<void> | null = null;

export function loadCredits(): Promise<void> {
  loading ??= Promise.resolve()
    .then(() => loadAppFile(CREDITS_FILE))
    .then((text) => {
      credits.value = creditsFromText(text);
    })
    .catch(() => undefined)
    .finally(() => {
      creditsLoaded.value = true;
    });
  return loading;
}

let saveTimer: ReturnType<typeof setTimeout> | undefined;

/** Changes one credit and saves credits.json half a second after the last change. */
export function setCredit(key: keyof Credits, value: string): void {
  credits.value = { ...credits.value, [key]: value };
  clearTimeout(saveTimer);
  saveTimer = setTimeout(() => {
    saveAppFile(CREDITS_FILE, JSON.stringify(credits.value, null, 1)).catch((e: unknown) =>
      addLog(`Couldn't save the credits: ${errorText(e)}`, 'warn'),
    );
  }, 500);
}
