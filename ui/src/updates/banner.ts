// The update banner's state and rules: 4 seconds after the page starts it asks
// the window shell's updater for a newer version and reads the skipped one;
// the user can download and install it, put it off or skip that version. A
// failed check shows nothing; a failed download or restart says so in the
// banner and lets the user try again.

import { signal } from '@preact/signals';
import { app, errorText, updater, type UpdateInfo } from '../bridge';
import { on } from '../bridge/events';
import { loadSkippedVersion, skipVersion } from '../settings/updateSkip';

export type Phase = 'idle' | 'downloading' | 'ready' | 'error';

export interface BannerState {
  update: UpdateInfo | null;
  /** After "Not now" or "Skip this version", for the rest of the page's life. */
  hidden: boolean;
  phase: Phase;
  received: number;
  contentLength: number;
  error: string;
  restartError: string;
}

export function initialBanner(): BannerState {
  return { update: null, hidden: false, phase: 'idle', received: 0, contentLength: 0, error: '', restartError: '' };
}

export const banner = signal<BannerState>(initialBanner());

export const CHECK_DELAY_MS = 4000;

/** The update to offer: one whose version is not the skipped one. */
export function offered(update: UpdateInfo | null, skipped: string | null): UpdateInfo | null {
  return update && update.version !== skipped ? update : null;
}

export function isShown(s: BannerState): boolean {
  return s.update !== null && !s.hidden;
}

/** One progress event: the chunk adds up; the length comes with the first event that has one. */
export function withProgress(s: BannerState, chunkLength: number, contentLength: number): BannerState {
  return { ...s, received: s.received + chunkLength, contentLength: s.contentLength || contentLength };
}

export function downloadingText(s: Pick<BannerState, 'received' | 'contentLength'>): string {
  if (!s.contentLength) return 'Downloading…';
  return `Downloading ${Math.round((s.received / s.contentLength) * 100)}%`;
}

export function restartButton(busy: boolean): { label: string; disabled: boolean } {
  return busy ? { label: 'Restart after this task', disabled: true } : { label: 'Restart now', disabled: false };
}

/** "That didn't work: {error}. You can also download it from {host}/download." */
export function downloadFailedText(error: string, siteAddress: string): string {
  let host = siteAddress;
  try {
    host = new URL(siteAddress).host;
  } catch {
    // Shown as it is.
  }
  return `That didn't work: ${error}. You can also download it from ${host}/download.`;
}

export function restartFailedText(error: string): string {
  return `Quenwick couldn't restart itself (${error}). Quit and open it again to use the new version.`;
}

// The banner's actions.

export interface BannerBackend {
  check(): Promise<UpdateInfo | null>;
  skippedVersion(): Promise<string | null>;
}

const bridgeBackend: BannerBackend = { check: () => updater.check(), skippedVersion: () => loadSkippedVersion() };

/** The check and the skipped version, read together; every failure counts as no update. */
export async function checkForUpdate(backend: BannerBackend = bridgeBackend): Promise<void> {
  const [update, skipped] = await Promise.all([backend.check().catch(() => null), backend.skippedVersion().catch(() => null)]);
  const found = offered(update, skipped);
  if (found) banner.value = { ...banner.value, update: found };
}

let checkStarted = false;

/** Starts the page's one update check, 4 seconds from now. */
export function startUpdateCheck(delayMs = CHECK_DELAY_MS): void {
  if (checkStarted) return;
  checkStarted = true;
  setTimeout(() => void checkForUpdate(), delayMs);
}

export function notNow(): void {
  banner.value = { ...banner.value, hidden: true };
}

export async function skipThisVersion(): Promise<void> {
  const version = banner.value.update?.version;
  banner.value = { ...banner.value, hidden: true };
  if (version) await skipVersion(version);
}

export async function downloadAndInstall(): Promise<void> {
  if (banner.value.phase === 'downloading') return;
  const id = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  banner.value = { ...banner.value, phase: 'downloading', received: 0, contentLength: 0, error: '' };
  let stop: (() => void) | undefined;
  try {
    stop = await on('update-progress', (p) => {
      if (p.id === id) banner.value = withProgress(banner.value, p.chunkLength, p.contentLength);
    });
    await updater.downloadAndInstall(id);
    banner.value = { ...banner.value, phase: 'ready' };
  } catch (e) {
    banner.value = { ...banner.value, phase: 'error', error: errorText(e) };
  } finally {
    stop?.();
  }
}

export async function restartNow(): Promise<void> {
  try {
    await app.restart();
  } catch (e) {
    banner.value = { ...banner.value, restartError: restartFailedText(errorText(e)) };
  }
}
