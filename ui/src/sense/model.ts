// The words and numbers of the on-device model's section: its three states, the sizes of the
// download and how far a running one has come.

import type { SenseProgress } from '../bridge/commands';

/** Where the analysis runs, in the user's words. */
export const PLACE = 'this computer';

export const HEADING = 'On-device picture model';
export const NOTE = 'Free · private · optional';
export const INSTALLED = `Installed. Quenwick finds keywords on ${PLACE}, groups faces for Person shown, and adds keywords to the shot lists it finds in clips. Nothing leaves ${PLACE}.`;
export const OFFER =
  `Keywords on ${PLACE} for free, with no Gemini key: people, wildlife, birds, landscapes, aerials, vehicles, sunsets, night and more, plus the words in your client's keyword list. ` +
  'It also groups faces for Person shown and adds keywords to the shot lists Quenwick finds in clips. Captions still need Gemini, which stays an optional extra.';
export const ONCE = "Once; the files are checked before they're used.";
export const STOP = 'Stop';
export const REMOVE = 'Remove the model';

/** Bytes as whole megabytes (1,000,000 bytes) in the user's number format: "195 MB". */
export function sizeText(bytes: number): string {
  return `${Math.round(bytes / 1_000_000).toLocaleString()} MB`;
}

export const downloadLabel = (bytes: number): string => `Download the model (${sizeText(bytes)})`;

/** "{model}. Kept in {folder}." */
export const keptNote = (model: string, folder: string): string => `${model}. Kept in ${folder}.`;

/** "Downloading clip-text.onnx… 12 MB of 195 MB". */
export function progressLine(p: SenseProgress): string {
  return `Downloading${p.file ? ` ${p.file}` : ''}… ${sizeText(p.done)} of ${sizeText(p.total)}`;
}

/** The bar's value, 0 to 100. */
export function progressPercent(p: SenseProgress): number {
  if (p.total <= 0) return 0;
  return Math.min(100, Math.round((p.done / p.total) * 100));
}

/** The progress an event leaves shown: none once the download has ended (total 0). */
export const shownProgress = (p: SenseProgress): SenseProgress | null => (p.total === 0 ? null : p);

export type ModelState = 'installed' | 'downloading' | 'offer';

export function modelState(installed: boolean, progress: SenseProgress | null): ModelState {
  if (progress) return 'downloading';
  return installed ? 'installed' : 'offer';
}
