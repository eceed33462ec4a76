// What the frame and its screens ask of the back end and the window shell,
// through the bridge's command methods, with the answers checked for shape.

import { app, assetUrl as bridgeAssetUrl, dialog, listen, windows } from '../bridge';
import * as commands from '../bridge/commands';
import { JOB_WINDOW, suggestUrl } from './windows';
import type { KeyStatus } from './state';

export const exiftoolVersion = () => commands.exiftoolVersion();

/** The key's status; anything malformed counts as no key. */
export async function apiKeyStatus(): Promise<KeyStatus> {
  const s = await commands.apiKeyStatus();
  return {
    saved: s?.saved === true,
    ending: typeof s?.ending === 'string' ? s.ending : null,
    label: typeof s?.label === 'string' ? s.label : null,
  };
}

export interface OffloadLive {
  running: unknown[];
  finished: unknown[];
}

export async function offloadLive(): Promise<OffloadLive> {
  const live = await commands.offloadLive();
  return {
    running: Array.isArray(live?.running) ? live.running : [],
    finished: Array.isArray(live?.finished) ? live.finished : [],
  };
}

export const writeTextFile = (path: string, contents: string) => commands.writeTextFile(path, contents);
export const revealInFileManager = (path: string) => commands.revealInFinder(path);
export const openSite = (url: string) => commands.openSite(url);
export const assetUrl = (path: string) => bridgeAssetUrl(path);

export function onEvent(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  return listen(event, handler);
}

export const setWindowTitle = (title: string) => windows.setTitle(title);

export function createJobWindow(label: string): Promise<null> {
  return windows.create(label, { ...JOB_WINDOW });
}

export async function appVersion(): Promise<string | null> {
  try {
    return (await app.info()).version;
  } catch {
    return null;
  }
}

export function askYesNo(message: string, o: { title: string; yes: string; no: string }): Promise<boolean> {
  return dialog.confirm(message, { title: o.title, okLabel: o.yes, cancelLabel: o.no, buttons: 'yesNo' });
}

/** The maker's site, from the build (set in the page's build settings). */
export const SITE_ADDRESS: string = (import.meta.env.VITE_QUENWICK_SITE_ADDRESS as string | undefined) ?? 'https://quenwick.app/';

/** "Suggest a feature": the site's suggestion page with the version; errors ignored. */
export async function suggestFeature(): Promise<void> {
  const version = await appVersion();
  await openSite(suggestUrl(SITE_ADDRESS, version)).catch(() => undefined);
}
