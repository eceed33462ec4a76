// The export run: the chosen formats written into the exports folder in one fixed order, each
// under the job's file-name prefix, then the clips' XMP sidecars and the manifests. A write the
// back end refuses stops the run where it is; what was written stays, and the outcome lists it.
// The clips are never written to; only sidecars beside them and files in the exports folder.

import type { RunResult, TagWrite } from '../bridge/commands';
import { errorText } from '../bridge';
import type { Job } from '../core/job';
import { isObject } from '../settings/json';
import type { Credits } from '../metadata/credits';
import { aleFiles } from './avid';
import { finalCutXml } from './finalcut';
import { premiereXml } from './premiere';
import { hasRate, jobClips, type ClipExportRecord } from './record';
import { resolveCsv, shotLogCsv } from './shotlog';
import { collisionWarning, sidecarItems, withoutCollisions, writeSidecarBatches } from './sidecars';
import { exportPath } from './text';

export const FORMAT_KEYS = ['shotLog', 'resolve', 'fcp', 'avid', 'premiere', 'xmp', 'manifest'] as const;
export type FormatKey = (typeof FORMAT_KEYS)[number];
export type ExportFormats = Record<FormatKey, boolean>;

const DEFAULT_FORMATS: ExportFormats = { shotLog: true, resolve: true, fcp: true, avid: true, premiere: true, xmp: false, manifest: false };

/** The job's format switches laid over the defaults, key by key. */
export function exportFormats(kept: Record<string, unknown>): ExportFormats {
  const saved = isObject(kept.exportFormats) ? kept.exportFormats : {};
  const out = { ...DEFAULT_FORMATS };
  for (const k of FORMAT_KEYS) if (typeof saved[k] === 'boolean') out[k] = saved[k] as boolean;
  return out;
}

/** What the run asks of the back end. */
export interface ExportBridge {
  writeTextFile: (path: string, contents: string) => Promise<unknown>;
  writeTags: (items: TagWrite[], keepExisting: boolean, sidecars: boolean) => Promise<RunResult>;
}

export interface RunInput {
  job: Job;
  records: readonly ClipExportRecord[];
  /** The exports folder. */
  folder: string;
  formats: ExportFormats;
  credits: Credits;
  now: Date;
  /** Each still whose metadata is kept in a sidecar, with that sidecar's path. */
  stillSidecars: ReadonlyMap<string, string>;
  /** The clip's sidecar path. */
  sidecarOf: (path: string) => string;
}

/** What a run can write besides the formats here (the release register, the manifests), in its place in the order. */
export interface RunJoins {
  /** The text of "releases.csv" when the job has releases, else null; written whatever the switches. */
  releases?: (input: RunInput) => Promise<string | null>;
  /** Writes the per-folder manifests (the `manifest` switch on) and answers how many it wrote. */
  manifests?: (input: RunInput, write: ExportBridge['writeTextFile']) => Promise<number>;
}

/** Filled by the features that write the register and the manifests; the run calls what is there. */
export const runJoins: RunJoins = {};

export interface RunOutcome {
  /** Every file written in the exports folder, in order. */
  written: string[];
  sidecars: number;
  manifests: number;
  /** What stopped the run, or null when it went through. */
  error: string | null;
}

/** The warning about clips without a readable rate: the first five names, "…" after them when there are more. */
export function rateWarning(j: Pick<Job, 'files'>): string | null {
  const names = jobClips(j)
    .filter((f) => !hasRate(f.clip))
    .map((f) => f.clip.fileName || f.name);
  if (names.length === 0) return null;
  const shown = names.slice(0, 5).join(', ') + (names.length > 5 ? '…' : '');
  return `${names.length} clips have no readable frame rate, so 25 fps is assumed in the exports: ${shown}`;
}

/** The list under the buttons: each written file by name, then the sidecars and manifests beside the media. */
export function writtenList(o: RunOutcome): string[] {
  const lines = o.written.map((p) => p.slice(p.lastIndexOf('/') + 1));
  if (o.sidecars > 0) lines.push(`${o.sidecars} XMP sidecar files beside the clips`);
  if (o.manifests > 0) lines.push(`${o.manifests} quenwick-manifest.json ${o.manifests === 1 ? 'file' : 'files'} beside the media (stills and clips)`);
  return lines;
}

/**
 * Runs the export (steps 3 to 5); never throws: a failure ends it with `error` set. `progress`
 * hears how many sidecars of how many are written.
 */
export async function exportRun(
  input: RunInput,
  bridge: ExportBridge,
  warn: (text: string) => void,
  joins: RunJoins = runJoins,
  progress?: (done: number, total: number) => void,
): Promise<RunOutcome> {
  const out: RunOutcome = { written: [], sidecars: 0, manifests: 0, error: null };
  const { records, formats, job } = input;
  const name = job.reference;
  const write = async (file: string, text: string) => {
    const path = exportPath(input.folder, name, file);
    await bridge.writeTextFile(path, text);
    out.written.push(path);
  };
  try {
    const rates = rateWarning(job);
    if (rates) warn(rates);
    if (formats.shotLog) await write('shot-log.csv', shotLogCsv(records));
    const releases = (await joins.releases?.(input)) ?? null;
    if (releases !== null) await write('releases.csv', releases);
    if (formats.resolve) await write('resolve-metadata.csv', resolveCsv(records));
    if (formats.fcp) await write('finalcut.fcpxml', finalCutXml(records, name));
    if (formats.avid) for (const f of aleFiles(records)) await write(`avid_${f.name}`, f.text);
    if (formats.premiere) await write('premiere.xml', premiereXml(records, name));
    if (formats.xmp) {
      const all = sidecarItems(records, input.credits, input.now, input.sidecarOf);
      const { items, collisions } = withoutCollisions(all, input.stillSidecars);
      if (collisions.length > 0) warn(collisionWarning(collisions));
      out.sidecars = await writeSidecarBatches(items, bridge.writeTags, warn, progress);
    }
    if (formats.manifest && joins.manifests) out.manifests = await joins.manifests(input, bridge.writeTextFile);
  } catch (e) {
    out.error = errorText(e);
  }
  return out;
}
