// The GPX tracks opened with the program in this window: the "open-files" event is only a
// signal, the paths come from take_opened_files, so none is lost while the page loads.
import { signal } from '@preact/signals';
import { takeOpenedFiles } from '../bridge/commands';
import { on } from '../bridge/events';

export const openedTracks = signal<string[]>([]);
export const openedError = signal<string | null>(null);

export async function takeOpenedTracks(take: () => Promise<string[]> = takeOpenedFiles): Promise<void> {
  const paths = await take();
  if (paths.length > 0) openedTracks.value = [...openedTracks.value, ...paths];
}

// Listens first, then takes what arrived before the page was listening.
export async function followOpenedTracks(): Promise<() => void> {
  const stop = await on('open-files', () => {
    void takeOpenedTracks().catch((e: unknown) => (openedError.value = String(e)));
  });
  await takeOpenedTracks();
  return stop;
}

export function fileName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}
