// The destinations' logic: roles, the folders of a roll, merging the drive checks of
// several sources, the wrong-drive problem, the count of separate drives and the one-line
// state. Pure functions; a destination the checks don't vouch for never counts as a copy.

import type { DestinationChoice, Role } from './settings';

export interface VolumeInfo {
  device?: string | null;
  physical?: boolean;
  network?: boolean;
  fsType?: string | null;
  mount?: string | null;
  volumeId?: string | null;
}

export interface DestCheck {
  path: string;
  volume: VolumeInfo;
  free?: number | null;
  existingFiles?: number;
  sameDriveAs?: number | null;
  problems: string[];
  notes: string[];
  driveName?: string | null;
  onSourceDrive?: boolean;
}

export const WRONG_DRIVE =
  "This isn't the drive you chose: another drive or card now has its letter or name. Put the right drive back, or if you mean to use this one, remove it with × and add it again.";

const ROLES: Role[] = ['master', 'backup', 'shuttle'];

/** Appends a folder with the role its place gives it; a folder already listed is ignored. */
export function addDestination(list: readonly DestinationChoice[], path: string): DestinationChoice[] {
  if (list.some((d) => d.path === path)) return [...list];
  return [...list, { path, role: ROLES[Math.min(list.length, 2)]! }];
}

export function trimSeparators(path: string): string {
  const t = path.replace(/[/\\]+$/, '');
  return t === '' && path !== '' ? path.slice(0, 1) : t;
}

/** The destination folder of a roll: the folder and each non-empty part of the roll path. */
export function rollFolder(dest: string, rollPath: string): string {
  const parts = rollPath.split('/').filter((p) => p !== '');
  const base = trimSeparators(dest);
  return [base === '/' ? '' : base, ...parts].join('/') || '/';
}

/** Merges the answers of one check per source: the first record per destination, with every later problem and note added. */
export function mergeChecks(answers: readonly (readonly DestCheck[])[]): DestCheck[] {
  const [first, ...rest] = answers;
  if (!first) return [];
  const merged = first.map((r) => ({ ...r, problems: [...r.problems], notes: [...r.notes] }));
  for (const answer of rest) {
    for (const r of answer) {
      const m = merged.find((x) => x.path === r.path);
      if (!m) continue;
      for (const p of r.problems) if (!m.problems.includes(p)) m.problems.push(p);
      for (const n of r.notes) if (!m.notes.includes(n)) m.notes.push(n);
      if (r.onSourceDrive) m.onSourceDrive = true;
    }
  }
  return merged;
}

/** The wrong-drive problem first where a remembered drive identity differs from the one mounted. */
export function markWrongDrives(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): DestCheck[] {
  return checks.map((c, i) => {
    const remembered = dests[i]?.volumeId;
    if (remembered && c.volume.volumeId && c.volume.volumeId !== remembered) return { ...c, problems: [WRONG_DRIVE, ...c.problems.filter((p) => p !== WRONG_DRIVE)] };
    return c;
  });
}

/** Destinations that learn the identity of the drive they were checked on (only clean records). */
export function learnVolumeIds(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): DestinationChoice[] | undefined {
  if (checks.length !== dests.length) return undefined;
  let changed = false;
  const out = dests.map((d, i) => {
    const c = checks[i]!;
    if (!d.volumeId && c.volume.volumeId && c.problems.length === 0) {
      changed = true;
      return { ...d, volumeId: c.volume.volumeId };
    }
    return d;
  });
  return changed ? out : undefined;
}

function lowerPlain(p: string): string {
  return trimSeparators(p).toLowerCase();
}

/** The checks are current when there is one per destination, each for its folder or one under it. */
export function checksCurrent(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): boolean {
  if (checks.length !== dests.length || dests.length === 0) return false;
  return dests.every((d, i) => {
    const base = lowerPlain(d.path);
    const path = lowerPlain(checks[i]!.path);
    if (/^[a-z]:$/.test(base)) return path.startsWith(base);
    return path === base || path.startsWith(base === '/' ? '/' : `${base}/`) || path.startsWith(`${base}\\`);
  });
}

function labelOf(d: DestinationChoice, c: DestCheck | undefined): string {
  return c?.driveName || d.path || c?.path || '';
}

export function blockingProblems(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): string[] {
  if (dests.length === 0) return ['Add a drive to copy to.'];
  if (!checksCurrent(dests, checks)) return ['Checking the drives…'];
  return dests.flatMap((d, i) => checks[i]!.problems.map((p) => `${labelOf(d, checks[i])}: ${p}`));
}

/** The one line that says why nothing can be copied yet, or "" when the drives are fine. */
export function drivesState(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): string {
  if (dests.length === 0) return 'Add a drive to copy to.';
  if (!checksCurrent(dests, checks)) return 'Checking the drives…';
  const bad = checks.filter((c) => c.problems.length > 0);
  if (bad.length === 0) return '';
  const first = bad[0]!.problems[0]!;
  if (bad.length === checks.length) return checks.length === 1 ? `The drive can't be used: ${first}` : `None of the drives can be used: ${first}`;
  return `${bad.length} of the ${checks.length} drives can't be used: ${first}`;
}

/** Distinct physical drives among clean records that are neither network shares nor the source's drive. */
export function separateDrives(checks: readonly DestCheck[]): number {
  const devices = new Set<string>();
  for (const c of checks)
    if (c.problems.length === 0 && !c.volume.network && !c.onSourceDrive && c.volume.physical && c.volume.device) devices.add(c.volume.device);
  return devices.size;
}

export function shortfall(dests: readonly DestinationChoice[], checks: readonly DestCheck[], copies: number): string {
  if (!checksCurrent(dests, checks)) return '';
  const n = separateDrives(checks);
  return n < copies ? `${n} separate drive${n === 1 ? '' : 's'}: ${copies} are needed before a card is Safe to format.` : '';
}

export function destinationsHeading(dests: readonly DestinationChoice[], checks: readonly DestCheck[], copies: number): string {
  if (dests.length < copies) return `${copies} separate drives before a card is Safe to format`;
  const n = checksCurrent(dests, checks) ? separateDrives(checks) : 0;
  return `${n} separate drive${n === 1 ? '' : 's'} · each read back`;
}

/** The width of a speed bar (percent of 1,000 MB/s, 3 to 100) and its class. */
export function meter(mbS: number): { width: number; pace: 'slow' | 'middling' | 'fast' } {
  return { width: Math.min(100, Math.max(3, (mbS / 1000) * 100)), pace: mbS < 60 ? 'slow' : mbS < 200 ? 'middling' : 'fast' };
}

export interface DeviceCheck {
  path: string;
  name: string;
  kind: 'card' | 'drive';
  linkNote?: string | null;
  readMbS?: number | null;
  writeMbS?: number | null;
  readBackMbS?: number | null;
  verdict: string;
  tone: string;
  advice?: string | null;
}

/** The setup check's pace line: the slowest of at least two measured figures, or "". */
export function paceLine(results: readonly DeviceCheck[]): string {
  const figures = results
    .map((r) => ({ r, mb: r.kind === 'card' ? r.readMbS : r.writeMbS }))
    .filter((f): f is { r: DeviceCheck; mb: number } => typeof f.mb === 'number');
  if (figures.length < 2) return '';
  let slow = figures[0]!;
  for (const f of figures) if (f.mb < slow.mb) slow = f;
  const why = slow.r.kind === 'card' ? "a copy can't go faster than the card reads." : 'every copy goes at the speed of the slowest drive.';
  return `${slow.r.name} sets the pace at ${Math.round(slow.mb)} MB/s: ${why}`;
}

/** Whether two lists of folders name the same folders, in any order (trailing separators ignored). */
export function sameFolders(a: readonly string[], b: readonly string[]): boolean {
  const left = new Set(a.map(lowerPlain));
  const right = new Set(b.map(lowerPlain));
  return left.size === right.size && [...left].every((f) => right.has(f));
}

/**
 * A setup check's verdict for a drive, as the row shows it: a drive whose destination check
 * finds a problem can't be used, however fast it measured.
 */
export function setupVerdict(result: DeviceCheck, problems: readonly string[]): { verdict: string; tone: string } {
  if (result.kind !== 'drive' || problems.length === 0) return { verdict: result.verdict, tone: result.tone };
  return { verdict: `It can't be used for copies: ${problems[0]}`, tone: 'bad' };
}

/**
 * The line under the destinations while their problems keep Copy and verify off. The problems
 * themselves stand on their drives, so the line counts them and says what to do, without
 * repeating them; "" when nothing blocks or the checks aren't in yet.
 */
export function offLine(dests: readonly DestinationChoice[], checks: readonly DestCheck[]): string {
  if (dests.length === 0 || !checksCurrent(dests, checks)) return '';
  const bad = checks.filter((c) => c.problems.length > 0).length;
  if (bad === 0) return '';
  if (bad === checks.length)
    return checks.length === 1 ? "Copy and verify is off: this drive can't be used (see above)." : "Copy and verify is off: none of the drives can be used (see above).";
  return `Copy and verify is off: ${bad} of the ${checks.length} drives can't be used (see above). Sort ${bad === 1 ? 'it' : 'them'} out, or remove ${bad === 1 ? 'it' : 'them'} to copy to the others.`;
}
