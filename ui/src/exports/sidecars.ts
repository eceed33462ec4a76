// XMP sidecars beside the clips: one .xmp per clip that has anything to say, written through
// ExifTool in batches of 100 with the existing values replaced. Two files whose sidecars would be
// one file (A.mp4 and A.mov, or a clip beside a raw still that keeps its metadata in a
// sidecar) never get one written over the other: those clips get none, and the user is told.

import type { RunResult, TagWrite } from '../bridge/commands';
import { baseName } from '../core/job';
import { clipSidecarPairs, releaseEntryPairs, yearOf, type Credits } from '../metadata/credits';
import type { ClipExportRecord } from './record';

export interface SidecarItem {
  /** The sidecar's path. */
  path: string;
  /** The clip it describes. */
  clip: string;
  tags: [string, string][];
}

/** The sidecar items of the clips, in order; a clip with nothing to write gets none. */
export function sidecarItems(records: readonly ClipExportRecord[], credits: Credits, now: Date, sidecarOf: (path: string) => string): SidecarItem[] {
  const out: SidecarItem[] = [];
  for (const r of records) {
    const tags = clipSidecarPairs({
      path: r.path,
      description: r.description,
      keywords: r.keywords,
      rating: Math.round(r.rating),
      headline: r.headline,
      location: { location: r.location, area: r.area, region: r.region, country: r.country, countryCode: r.countryCode },
      position: r.lat !== null && r.lon !== null ? { lat: r.lat, lon: r.lon } : null,
      photographer: r.creator,
      credits,
      job: r.job,
      year: yearOf(r.captured ?? '', now),
      releases: releaseEntryPairs(r.releases),
    });
    if (tags.length > 0) out.push({ path: sidecarOf(r.path), clip: r.path, tags });
  }
  return out;
}

export interface SidecarCollision {
  sidecar: string;
  /** The clips and the still (when one) that would share it. */
  files: string[];
}

/**
 * The items that can be written, and the sidecars two files would share. Paths are compared
 * without regard to case: camera cards and many drives are formatted exFAT, where A.xmp and
 * a.xmp are one file.
 */
export function withoutCollisions(items: readonly SidecarItem[], stillSidecars: ReadonlyMap<string, string>): { items: SidecarItem[]; collisions: SidecarCollision[] } {
  const key = (p: string) => p.toLowerCase();
  const byKey = new Map<string, SidecarItem[]>();
  for (const i of items) byKey.set(key(i.path), [...(byKey.get(key(i.path)) ?? []), i]);
  const stills = new Map<string, string>();
  for (const [still, car] of stillSidecars) if (!stills.has(key(car))) stills.set(key(car), still);
  const collisions: SidecarCollision[] = [];
  const kept: SidecarItem[] = [];
  for (const i of items) {
    const same = byKey.get(key(i.path))!;
    const still = stills.get(key(i.path));
    if (same.length === 1 && still === undefined) {
      kept.push(i);
      continue;
    }
    if (same[0] === i) collisions.push({ sidecar: i.path, files: [...same.map((s) => s.clip), ...(still ? [still] : [])] });
  }
  return { items: kept, collisions };
}

/** The one warning that names the clips left without a sidecar and the files they share it with. */
export function collisionWarning(collisions: readonly SidecarCollision[]): string {
  const list = collisions.map((c) => `${c.files.map(baseName).join(' and ')} (${baseName(c.sidecar)})`).join('; ');
  return `No XMP sidecar was written for these clips, because each would share its .xmp file with another file and overwrite what that one holds: ${list}.`;
}

export const SIDECAR_BATCH = 100;
export const SIDECARS_FAILED = "ExifTool couldn't write the XMP sidecars.";

export const shortfallWarning = (k: number, n: number) => `Only ${k} of ${n} XMP sidecars were written. Details are above.`;

/**
 * Writes the items in batches (existing values replaced, sidecars on) and answers how many
 * sidecars were updated. A batch of which nothing could be written stops the writing with
 * ExifTool's error output (the batches before it stay written); a batch where only some files
 * failed is a warning naming them, and the count at the end says how many are missing.
 */
export async function writeSidecarBatches(
  items: readonly SidecarItem[],
  writeTags: (items: TagWrite[], keepExisting: boolean, sidecars: boolean) => Promise<RunResult>,
  warn: (text: string) => void,
  progress: (done: number, total: number) => void = () => {},
): Promise<number> {
  let updated = 0;
  for (let i = 0; i < items.length; i += SIDECAR_BATCH) {
    const batch = items.slice(i, i + SIDECAR_BATCH).map((x) => ({ path: x.path, tags: x.tags }));
    const r = await writeTags(batch, false, true);
    const errors = r.stderr.trim() || r.failed.map((f) => `${baseName(f.path)}: ${f.message}`).join('\n');
    if (!r.ok && r.updated === 0) throw new Error(errors || SIDECARS_FAILED);
    if (errors) warn(errors);
    updated += r.updated;
    progress(Math.min(i + SIDECAR_BATCH, items.length), items.length);
  }
  if (updated < items.length) warn(shortfallWarning(updated, items.length));
  return updated;
}
