// The page's settings files in the application's configuration folder, read
// and written through the back end's settings-file commands. A missing file
// reads as null; reading or writing one never stops the page.

import { loadAppFile, saveAppFile } from '../bridge/commands';

export interface AppFiles {
  load(name: string): Promise<string | null>;
  save(name: string, contents: string): Promise<void>;
}

export const appFiles: AppFiles = {
  async load(name) {
    const text = await loadAppFile(name);
    return typeof text === 'string' ? text : null;
  },
  async save(name, contents) {
    await saveAppFile(name, contents);
  },
};

/** The file's text, or null when it is missing or can't be read. */
export async function readQuietly(files: AppFiles, name: string): Promise<string | null> {
  try {
    return await files.load(name);
  } catch {
    return null;
  }
}

/** Writes the file; a failure is ignored (the new values stay in memory). */
export async function writeQuietly(files: AppFiles, name: string, contents: string): Promise<void> {
  try {
    await files.save(name, contents);
  } catch {
    // Settings writes never stop the page.
  }
}
