// Job windows: every window loads the same page with its own state. A job
// window's label starts "job-" so that the shell gives it the bridge. Also the
// window shell's questions and the maker's site, as the screens ask for them.

import { app, dialog, windows } from '../bridge';
import { openSite } from '../bridge/commands';

/** "job-" and the time in milliseconds since 1970 in base 36. */
export function jobWindowLabel(nowMs: number): string {
  return `job-${Math.floor(nowMs).toString(36)}`;
}

export const JOB_WINDOW = {
  title: 'Quenwick',
  width: 1320,
  height: 860,
  minWidth: 1040,
  minHeight: 680,
} as const;

/** The site's suggestion page, with the version when it is known. */
export function suggestUrl(siteAddress: string, version: string | null): string {
  const base = `${siteAddress}suggest`;
  return version ? `${base}?v=${encodeURIComponent(version)}` : base;
}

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
