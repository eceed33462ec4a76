// "Export JPEG…": the pictures' export items, sent in batches of 10 at quality 0.92, and the
// summary the user reads after. Each item carries the RAW and its XMP sidecar's name as the
// files its metadata comes from; the program skips a name where no file is.

import type { DevelopExported, DevelopItem } from '../bridge/commands';
import { baseName } from '../core/job';
import { counted } from '../core/text';
import type { TouchUp } from './settings';

export const EXPORT_BATCH = 10;
export const EXPORT_QUALITY = 0.92;

/** The file name without its last extension. */
export function stemOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

/** The sidecar a RAW's metadata may also live in: its path with the extension made "xmp". */
export function sidecarOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  const folder = path.slice(0, path.length - name.length);
  return `${folder}${dot > 0 ? name.slice(0, dot) : name}.xmp`;
}

export function exportItem(path: string, settings: TouchUp | undefined): DevelopItem {
  return { path, params: settings ? { ...settings } : {}, meta: [path, sidecarOf(path)], name: stemOf(path) };
}

export function batches<T>(list: readonly T[], size = EXPORT_BATCH): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

export const chooseFolderTitle = (n: number) => `Choose a folder for ${counted(n, 'JPEG', 'JPEGs')}`;

export interface ExportOutcome {
  exported: number;
  failed: number;
  firstError: string;
  /** The first JPEG written, to show in the file manager ("" when none was). */
  firstWritten: string;
}

export function outcomeOf(records: readonly DevelopExported[]): ExportOutcome {
  const failed = records.filter((r) => !r.ok);
  return {
    exported: records.length - failed.length,
    failed: failed.length,
    firstError: failed[0]?.error ?? '',
    firstWritten: records.find((r) => r.ok)?.to ?? '',
  };
}

/** "<k> JPEGs exported to <folder>", and "; <m> couldn't be: <first error>" when some failed. */
export function summaryText(o: ExportOutcome, folder: string): string {
  const done = `${counted(o.exported, 'JPEG', 'JPEGs')} exported to ${folder}`;
  return o.failed > 0 ? `${done}; ${o.failed.toLocaleString()} couldn't be: ${o.firstError}` : done;
}

/** Sends the items in batches, reporting after each; the records of every batch, in order. */
export async function exportInBatches(
  items: readonly DevelopItem[],
  outDir: string,
  send: (batch: DevelopItem[], outDir: string, quality: number) => Promise<DevelopExported[]>,
  progress: (done: number, total: number) => void,
): Promise<DevelopExported[]> {
  const records: DevelopExported[] = [];
  for (const batch of batches(items)) {
    records.push(...(await send(batch, outDir, EXPORT_QUALITY)));
    progress(Math.min(records.length, items.length), items.length);
  }
  return records;
}
