// What every step that saves metadata into stills does before and after
// writing: the choice between writing into RAW files and XMP sidecars, the
// space and writability checks, the routing of writes to sidecars, and the
// step's failure list. The texts and decisions are plain functions here; the
// module `prepare` runs them against the back end and the job.

import type { FileProblem, SidecarsReady, SpaceShort } from '../bridge/commands';
import { baseName } from '../core/job';
import { isEip, isSidecarRaw, rawMakerOf } from './kinds';

export type StillWrite = 'inside' | 'sidecar';

export interface WriteSettings {
  stillWrite: StillWrite;
  rawWriteOk: boolean;
}

/** The job's write mode from its kept keys (defaults "inside" and false). */
export function writeSettings(kept: Record<string, unknown>): WriteSettings {
  return { stillWrite: kept.stillWrite === 'sidecar' ? 'sidecar' : 'inside', rawWriteOk: kept.rawWriteOk === true };
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export interface MakerQuestion {
  title: string;
  intro: string;
  makers: string[];
  sidecars: string;
  note: string;
  /** The files to be written into and the applications named, for the log line after "Write into the raw files". */
  count: number;
  applications: string[];
}

/** The question before writing into RAW files of makers whose software may refuse them; null when there is none to ask. */
export function makerQuestion(paths: readonly string[], s: WriteSettings): MakerQuestion | null {
  if (s.stillWrite === 'sidecar' || s.rawWriteOk) return null;
  const files = paths.filter((p) => rawMakerOf(p) !== null);
  if (files.length === 0) return null;
  const seen = new Map<string, ReturnType<typeof rawMakerOf> & object>();
  for (const p of files) {
    const m = rawMakerOf(p)!;
    if (!seen.has(m.maker)) seen.set(m.maker, m);
  }
  const makers = [...seen.values()];
  return {
    title: `Write into ${files.length} raw ${plural(files.length, 'file', 'files')}?`,
    intro: "Writing GPS, keywords, credits or stars into a raw file changes the file. Some camera makers' own software then refuses to open it.",
    makers: makers.map((m) =>
      m.tested
        ? `${m.maker}: ${m.application} won't open ${m.maker} raws once Quenwick has written into them (it says "The file format is not supported"). Tested.`
        : `${m.maker}: ${m.application} hasn't been tested. It may refuse the changed files, as Sony's software does.`,
    ),
    sidecars:
      'XMP sidecars keep the raws exactly as they came off the card: everything goes into an .xmp file beside each one, which Capture One, Lightroom, Bridge and Photo Mechanic read. Writing into the files keeps an untouched copy of each one first, so Restore originals can always undo it.',
    note: 'Your choice applies to this job; you can change it under Stills & video.',
    count: files.length,
    applications: makers.map((m) => m.application),
  };
}

/**
 * The question before the first write into files that an offload's checksum record lists. What
 * "sidecars instead" does is said for these files: only raw files can take one, so for a set
 * without raws it means writing nothing into them.
 */
export function offloadedQuestion(paths: readonly string[]): { title: string; intro: string; sidecars: string; note: string } {
  const count = paths.length;
  const raws = paths.filter(isSidecarRaw).length;
  const others = count - raws;
  const files = plural(count, 'file is a verified copy', 'files are verified copies');
  const them = plural(count, 'it', 'them');
  const sidecars =
    others === 0
      ? `XMP sidecars keep the copies exactly as offloaded: ${plural(raws, 'the raw file gets an .xmp file beside it', 'each raw file gets an .xmp file beside it')}.`
      : raws === 0
        ? `XMP sidecars would keep ${them} exactly as offloaded, but only raw files can have one: with sidecars, nothing is written into ${plural(count, 'this file', 'these files')}.`
        : `XMP sidecars keep the copies exactly as offloaded: the ${raws} raw ${plural(raws, 'file gets', 'files get')} an .xmp file beside ${plural(raws, 'it', 'each one')}; the other ${others} (JPEG, HEIC and the like) can't have one, so ${plural(others, 'it is', 'they are')} left out of the writes.`;
  return {
    title: `Write into ${count} verified ${plural(count, 'copy', 'copies')}?`,
    intro: `${count} ${files} from an offload, listed in its ASC MHL checksum record. Writing GPS, keywords, credits or stars into ${them} changes ${them}, and the record will no longer match: it then only proves the copy as it came off the card.`,
    sidecars,
    note: 'Your choice applies to this job.',
  };
}

export function offloadedLeftOutLog(count: number): string {
  return `${count} offloaded ${plural(count, 'file was', 'files were')} left as ${plural(count, 'it', 'they')} came off the card: ${plural(count, 'it takes', 'they take')} no XMP sidecar, and this job keeps its verified copies untouched.`;
}

export function rewrittenLog(count: number): string {
  return `${count} ${plural(count, 'file', 'files')} of an offloaded roll ${plural(count, 'was', 'were')} written into, so the roll's ASC MHL record no longer matches ${plural(count, 'it', 'them')} (${plural(count, 'its badge reads', 'their badges read')} "differs from offload").`;
}

export const SIDECAR_MODE_LOG = 'This job now writes XMP sidecars beside the raws; the raw files stay as they are.';

export function rawWriteLog(q: MakerQuestion): string {
  return `Writing into ${q.count} raw files, chosen after the warning about ${q.applications.join(', ')}.`;
}

/** The files that need backup room: neither EIP packages nor, in sidecar mode, RAW files that take sidecars. */
export function filesWrittenInto(paths: readonly string[], mode: StillWrite): string[] {
  return paths.filter((p) => !isEip(p) && !(mode === 'sidecar' && isSidecarRaw(p)));
}

const gb = (bytes: number) => (bytes / 1e9).toFixed(1);

/**
 * The question before a write that leaves a volume short: the back end names a volume whose free
 * space is under what the copies need plus 1 GB to spare, so a volume that holds the copies but
 * would be left with less than 1 GB is told as that, not as one without room.
 */
export function spaceQuestion(shorts: readonly SpaceShort[]): string {
  const fits = (s: SpaceShort) => s.free >= s.needed;
  const lines = shorts.map(
    (s) => `${s.volume}: about ${gb(s.needed)} GB needed for the backup copies, ${gb(s.free)} GB free${fits(s) ? ', which leaves less than 1 GB' : ''}.`,
  );
  return [
    shorts.every(fits) ? 'The backup copies fit, but leave the disk nearly full.' : 'There may not be enough free space.',
    '',
    ...lines,
    '',
    'The first write to each file keeps an untouched copy beside it. If the disk fills up mid-way, some files are left unchanged. Free some space, or write anyway?',
  ].join('\n');
}

/** The warning after the writability check found problems, else null. */
export function writeCheckLog(found: readonly FileProblem[]): string | null {
  const n = found.length;
  if (n === 0) return null;
  const first = found[0]!.message.replace(/\.$/, '');
  return `${n} ${plural(n, 'file', 'files')} can't be saved into: ${first}${n > 1 ? ' (and others; see the list on the step)' : ''}.`;
}

/** The files that get sidecars: EIP packages always, RAW files in sidecar mode. */
export function sidecarNeeds(paths: readonly string[], mode: StillWrite): string[] {
  return paths.filter((p) => isEip(p) || (mode === 'sidecar' && isSidecarRaw(p)));
}

export const NO_SIDECAR = 'No XMP sidecar could be made ready for this raw.';

/** Where one write goes: each file's target, problems of targets turned back into the files', and what to leave out. */
export interface Routing {
  to: (path: string) => string;
  back: (p: FileProblem) => FileProblem;
  failed: FileProblem[];
  skip: ReadonlySet<string>;
}

export const DIRECT: Routing = { to: (p) => p, back: (p) => p, failed: [], skip: new Set() };

/** The routing from the sidecar answers (batches merged) for the files that needed sidecars. */
export function routing(needed: readonly string[], answers: readonly SidecarsReady[]): Routing {
  if (needed.length === 0) return DIRECT;
  const sidecars = new Map<string, string>();
  for (const a of answers) for (const [raw, car] of Object.entries(a.sidecars)) sidecars.set(raw, car);
  const rawOf = new Map<string, string>();
  for (const [raw, car] of sidecars) rawOf.set(car, raw);
  const to = (p: string) => sidecars.get(p) ?? p;
  const back = (f: FileProblem): FileProblem => {
    const raw = rawOf.get(f.path);
    return raw === undefined ? f : { ...f, path: raw };
  };
  const failed = answers.flatMap((a) => a.failed).map(back);
  const listed = new Set(failed.map((f) => f.path));
  for (const p of needed) {
    if (!sidecars.has(p) && !listed.has(p)) {
      failed.push({ path: p, message: NO_SIDECAR });
      listed.add(p);
    }
  }
  return { to, back, failed, skip: listed };
}

/** The step's failures after a write: a retry keeps the earlier ones outside it; unique by path, first kept. */
export function mergeFailures(earlier: readonly FileProblem[], fresh: readonly FileProblem[], retried?: readonly string[]): FileProblem[] {
  const retriedSet = retried ? new Set(retried) : null;
  const kept = retriedSet ? earlier.filter((f) => !retriedSet.has(f.path)) : [];
  const seen = new Set<string>();
  const out: FileProblem[] = [];
  for (const f of [...kept, ...fresh]) {
    if (seen.has(f.path)) continue;
    seen.add(f.path);
    out.push(f);
  }
  return out;
}

/** The log's error lines for new failures: the first 20, then how many more. */
export function failureLogLines(fresh: readonly FileProblem[]): string[] {
  const lines = fresh.slice(0, 20).map((f) => `${baseName(f.path)}: ${f.message}`);
  if (fresh.length > 20) lines.push(`…and ${fresh.length - 20} more files failed. They're listed on the step.`);
  return lines;
}

/** Batches of at most `size`, in order. */
export function batches<T>(list: readonly T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}
