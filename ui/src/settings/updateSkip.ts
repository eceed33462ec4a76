// The update the user chose to skip ("update-skip.json", compact JSON with
// its `version`). Anything unreadable counts as no skipped version.

import { appFiles, readQuietly, writeQuietly, type AppFiles } from './appFiles';
import { isObject, parseJson } from './json';

export const UPDATE_SKIP_FILE = 'update-skip.json';

export function parseSkippedVersion(text: string | null): string | null {
  const json = parseJson(text);
  return isObject(json) && typeof json.version === 'string' ? json.version : null;
}

export async function loadSkippedVersion(files: AppFiles = appFiles): Promise<string | null> {
  return parseSkippedVersion(await readQuietly(files, UPDATE_SKIP_FILE));
}

/** Writes the skipped version; a failure is ignored. */
export async function skipVersion(version: string, files: AppFiles = appFiles): Promise<void> {
  await writeQuietly(files, UPDATE_SKIP_FILE, JSON.stringify({ version }));
}
