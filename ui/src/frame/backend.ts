// The back-end calls of the frame and its screens, each through the bridge:
// one method per command, named after it. Kept in one place so the screens
// never build bridge calls themselves.

import { app, assetUrl as bridgeAssetUrl, dialog, invoke, listen, windows } from '../bridge';
import { JOB_WINDOW, suggestUrl } from './windows';
import type { KeyStatus } from './state';

export const exiftoolVersion = () => invoke<string>('exiftool_version');

/** The key's status; anything malformed counts as no key. */
export async function apiKeyStatus(): Promise<KeyStatus> {
  const s = await invoke<Partial<KeyStatus> | null>('api_key_status');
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
  const live = await invoke<Partial<OffloadLive> | null>('offload_live');
  return {
    running: Array.isArray(live?.running) ? live.running : [],
    finished: Array.isArray(live?.finished) ? live.finished : [],
  };
}

export const writeTextFile = (path: string, contents: string) => invoke<null>('write_text_file', { path, contents });
export const revealInFileManager = (path: string) => invoke<null>('reveal_in_finder', { path });
export const openSite = (url: string) => invoke<null>('open_site', { url });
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
export const SITE_ADDRESS: string = (import.meta.env.VITE_QUENWICK_SITE_ADDRESS as string | undefined) ?? 'https://quenwick.example/';

/** "Suggest a feature": the site's suggestion page with the version; errors ignored. */
export async function suggestFeature(): Promise<void> {
  const version = await appVersion();
  await openSite(suggestUrl(SITE_ADDRESS, version)).catch(() => undefined);
}
