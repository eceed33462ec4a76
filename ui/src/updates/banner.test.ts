import { beforeEach, describe, expect, it } from 'vitest';
import {
  banner, checkForUpdate, downloadFailedText, downloadingText, initialBanner, isShown, offered, restartButton, withProgress,
} from './banner';

const update = (version: string) => ({ version, currentVersion: '0.9.3', body: '', date: '2024-05-01T09:30:00Z' });

beforeEach(() => {
  banner.value = initialBanner();
});

describe('update banner', () => {
  it('offers no update whose version equals the skipped one, and a later one again', async () => {
    expect(offered(update('0.9.4'), '0.9.4')).toBeNull();
    expect(offered(update('0.9.5'), '0.9.4')?.version).toBe('0.9.5');
    await checkForUpdate({ check: async () => update('0.9.4'), skippedVersion: async () => '0.9.4' });
    expect(isShown(banner.value)).toBe(false);
    await checkForUpdate({ check: async () => update('0.9.5'), skippedVersion: async () => '0.9.4' });
    expect(isShown(banner.value)).toBe(true);
  });

  it('shows nothing when the check or the skip file fails', async () => {
    await checkForUpdate({ check: () => Promise.reject(new Error('offline')), skippedVersion: async () => null });
    expect(banner.value.update).toBeNull();
    await checkForUpdate({ check: async () => update('0.9.4'), skippedVersion: () => Promise.reject(new Error('unreadable')) });
    expect(banner.value.update?.version).toBe('0.9.4');
  });

  it('shows "Downloading…" while no event gave a length, else the rounded share', () => {
    let s = withProgress(initialBanner(), 1000, 0);
    s = withProgress(s, 5000, 0);
    expect(downloadingText(s)).toBe('Downloading…');
    let t = withProgress(initialBanner(), 333, 1000);
    expect(downloadingText(t)).toBe('Downloading 33%');
    t = withProgress(t, 667, 0);
    expect(downloadingText(t)).toBe('Downloading 100%');
  });

  it('holds the restart back while a task is busy', () => {
    expect(restartButton(true)).toEqual({ label: 'Restart after this task', disabled: true });
    expect(restartButton(false)).toEqual({ label: 'Restart now', disabled: false });
  });

  it('points a failed download at the download page of the site', () => {
    expect(downloadFailedText("The update's signature doesn't match", 'https://quenwick.app/')).toBe(
      "That didn't work: The update's signature doesn't match. You can also download it from quenwick.app/download.",
    );
  });
});
