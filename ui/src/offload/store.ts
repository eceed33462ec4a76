// The Offload screen's state while it is open: the remembered files, the volumes plugged in,
// the sources and what the program said about each, the destinations and their checks, the
// setup check. Every answer lands on its source by key, so an answer for a source removed
// meanwhile is dropped; every change of a remembered file is saved at once. Nothing here is
// made up: what the program couldn't answer is shown as its own text.

import { computed, signal } from '@preact/signals';
import { offloadCards, type FieldCardMatch } from '../core/handoff';
import { errorText } from '../bridge';
import {
  offloadCardCamera,
  offloadCheckCard,
  offloadCheckDests,
  offloadFindCards,
  offloadProtect,
  offloadSetupCheck,
  offloadSpeeds,
  offloadVolumes,
} from '../bridge/commands';
import { appFiles } from '../settings/appFiles';
import { cameraOf, earlierOffload, equalOrUnder, trimSeen, type Camera, type CardCamera, type Previous } from './cards';
import {
  addDestination,
  checksCurrent,
  learnVolumeIds,
  markWrongDrives,
  mergeChecks,
  rollFolder,
  trimSeparators,
  type DestCheck,
  type DeviceCheck,
  type VolumeInfo,
} from './drives';
import { cameraForSerial, clonePath, nameBatch, type CardFacts, type RollName, type ShootContext } from './naming';
import { entrySource, isPending, live, queue, queueRead } from './queueState';
import {
  DRIVES_FILE,
  ROLLS_FILE,
  SERIALS_FILE,
  SETTINGS_FILE,
  fileText,
  normaliseSettings,
  parseFile,
  readDrives,
  readRolls,
  readSerials,
  rulesInForce,
  type DestinationChoice,
  type OffloadSettings,
  type Role,
} from './settings';

export interface VolumeRow {
  name: string;
  path: string;
  free?: number | null;
  volume: VolumeInfo;
  looksLikeCard: boolean;
  system: boolean;
}

export interface CardIdentity {
  volumeName: string;
  volumeSerial?: string | null;
  files: number;
  bytes: number;
  fingerprint: string;
  structures: string[];
  clips: { name: string; firstS: number; lastS: number }[];
  firstS?: number | null;
  lastS?: number | null;
}

export interface CardCheck {
  path: string;
  wholeVolume: boolean;
  identity: CardIdentity;
  previous?: Previous | null;
  busy: boolean;
  biggest: number;
  linkNote?: string | null;
}

export interface Protection {
  path: string;
  readOnly: boolean;
  note?: string | null;
}

export interface SourceEntry {
  key: string;
  path: string;
  given: string;
  label: string;
  labelGiven: boolean;
  kind: 'card' | 'folder';
  reading: boolean;
  check?: CardCheck;
  error?: string;
  protection?: Protection;
  cam?: Camera;
  camError?: string;
  /** Until the camera read answers: the card waits for it, so its record and roll name carry the camera. */
  camReading?: boolean;
  chosen: { camera?: string; operator?: string };
  /** The user's tick of "into the same roll folders"; unset, it follows the drives (see `reusing`). */
  reuse?: boolean;
  owner?: string;
  clone: boolean;
  /** What the crew's Field card logs say of the card. */
  field?: FieldCardMatch;
}

export interface FoundCard {
  path: string;
  name: string;
}

export interface FindPanel {
  path: string;
  name: string;
  whole: boolean;
  searching: boolean;
  found: FoundCard[];
  ticked: boolean[];
  owner: string;
  error?: string;
}

export interface DeviceSpeed {
  name?: string;
  readMbS?: number | null;
  writeMbS?: number | null;
  readBackMbS?: number | null;
  at?: string;
}

export const settings = signal<OffloadSettings>(normaliseSettings(undefined));
export const drives = signal<DestinationChoice[]>([]);
export const rolls = signal<ReturnType<typeof readRolls>>([]);
export const serials = signal<Record<string, string>>({});
export const volumes = signal<VolumeRow[]>([]);
export const sources = signal<SourceEntry[]>([]);
export const checks = signal<DestCheck[]>([]);
export const setupResults = signal<DeviceCheck[] | null>(null);
export const setupRunning = signal(false);
export const speeds = signal<Record<string, DeviceSpeed>>({});
export const message = signal<{ text: string; tone: 'info' | 'warn' } | null>(null);
export const findPanel = signal<FindPanel | null>(null);
export const loaded = signal(false);
let seen = new Set<string>();

const shootContext = (): ShootContext => ({ id: 'local', timeZone: Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC' });

// No production pack is read yet, so the Offload settings are the rules.
export const rules = computed(() => rulesInForce(settings.value, undefined, () => false));

// ---- Files ---------------------------------------------------------------------------------

async function load(name: string): Promise<unknown> {
  try {
    return parseFile(await appFiles.load(name));
  } catch {
    return undefined;
  }
}
export function saveFile(name: string, value: unknown): void {
  save(name, value);
}
function save(name: string, value: unknown): void {
  void appFiles.save(name, fileText(value)).catch(() => undefined);
}

export async function open(): Promise<void> {
  const [s, d, r, k] = await Promise.all([load(SETTINGS_FILE), load(DRIVES_FILE), load(ROLLS_FILE), load(SERIALS_FILE)]);
  settings.value = normaliseSettings(s);
  drives.value = readDrives(d);
  rolls.value = readRolls(r);
  serials.value = readSerials(k);
  loaded.value = true;
  // A message belongs to the moment it was given: an opening starts without the last one.
  message.value = null;
  void refreshSpeeds(true);
  await pollVolumes();
}

export function changeSettings(change: Partial<OffloadSettings>): void {
  const raw = { ...settings.value, ...change };
  save(SETTINGS_FILE, raw);
  settings.value = normaliseSettings(raw);
  void checkDrives();
}

function saveDrives(list: DestinationChoice[]): void {
  drives.value = list;
  save(DRIVES_FILE, list);
  void checkDrives();
}

// ---- Volumes and noticing cards ------------------------------------------------------------

export async function pollVolumes(): Promise<void> {
  try {
    const rows = await offloadVolumes();
    volumes.value = Array.isArray(rows) ? (rows as VolumeRow[]) : [];
  } catch {
    // A failed poll keeps what the shelf shows.
  }
  notice();
}

export const isWholeVolume = (path: string) => volumes.value.some((v) => trimSeparators(v.path) === trimSeparators(path));
const sourcePaths = () => sources.value.flatMap((s) => [s.path, s.given]);

/** The cards of the entries waiting or copying in the queue: each is one entry, whatever the page's life. */
export const queuedSources = computed(() =>
  queue.value.entries.filter(isPending).flatMap((e) => {
    const src = entrySource(e);
    return src ? [trimSeparators(src)] : [];
  }),
);

/** Adds every card that is plugged in and not seen, not a source, not queued and not holding a destination. */
export function notice(): void {
  // A card waiting in the queue after a reload is the queue's: nothing is noticed before it is read.
  if (!queueRead.value) return;
  for (const v of volumes.value) {
    if (!v.looksLikeCard || v.volume.network || seen.has(v.path)) continue;
    if (sourcePaths().includes(v.path)) continue;
    if (queuedSources.value.includes(trimSeparators(v.path))) continue;
    if (drives.value.some((d) => equalOrUnder(d.path, v.path))) continue;
    seen.add(v.path);
    void addSource(v.path, 'card');
  }
  seen = trimSeen(
    seen,
    volumes.value.map((v) => v.path),
    sourcePaths(),
  );
}

// ---- Sources -------------------------------------------------------------------------------

let counter = 0;
const newKey = () => `src-${Date.now().toString(36)}-${(counter++).toString(36)}`;
const lastPart = (p: string) => trimSeparators(p).split(/[/\\]/).pop() || p;

function update(key: string, change: (s: SourceEntry) => SourceEntry): SourceEntry | undefined {
  let found: SourceEntry | undefined;
  sources.value = sources.value.map((s) => (s.key === key ? (found = change(s)) : s));
  return found;
}

export async function addSource(path: string, kind: 'card' | 'folder', label?: string, owner?: string, clone = false): Promise<void> {
  if (sources.value.some((s) => s.path === path || s.given === path)) return;
  const key = newKey();
  const entry: SourceEntry = {
    key,
    path,
    given: path,
    label: label ?? lastPart(path),
    labelGiven: label !== undefined,
    kind,
    reading: true,
    camReading: true,
    chosen: {},
    clone,
    ...(owner ? { owner } : {}),
  };
  sources.value = [...sources.value, entry];
  let checkPath = path;
  if (kind === 'card' && isWholeVolume(path)) {
    let protection: Protection;
    try {
      protection = (await offloadProtect(path)) as Protection;
    } catch (e) {
      protection = { path, readOnly: false, note: errorText(e) };
    }
    seen.add(protection.path);
    if (!update(key, (s) => ({ ...s, protection, path: protection.path }))) return;
    checkPath = protection.path;
  }
  void readCamera(key, checkPath);
  try {
    const check = (await offloadCheckCard(checkPath)) as CardCheck;
    update(key, (s) => ({
      ...s,
      reading: false,
      check,
      label: s.labelGiven ? s.label : check.identity.volumeName || s.label,
    }));
    void readField(key);
  } catch (e) {
    update(key, (s) => ({ ...s, reading: false, error: errorText(e) }));
  }
  void checkDrives();
}

async function readCamera(key: string, path: string): Promise<void> {
  try {
    const list = await offloadCardCamera(path);
    const cam = Array.isArray(list) ? cameraOf(list as CardCamera[]) : undefined;
    const s = update(key, (s) => ({ ...s, camReading: false, ...(cam ? { cam } : {}) }));
    if (cam && s?.check) void readField(key);
  } catch (e) {
    update(key, (s) => ({ ...s, camReading: false, camError: errorText(e) }));
  }
}

/** The Field match of a checked card: its camera, operator and reel for naming, its chip and notes. */
async function readField(key: string): Promise<void> {
  const cards = offloadCards.value;
  const s = sources.value.find((x) => x.key === key);
  if (!cards || !s?.check) return;
  const id = s.check.identity;
  const conv = rules.value.convention;
  const serial = s.cam?.serial ?? '';
  const serialCamera = cameraForSerial(conv.codes.cameras, serial)?.code || (serial ? serials.value[serial] : undefined);
  const card = {
    volumeName: id.volumeName,
    clips: id.clips.map((c) => ({ name: c.name, first: c.firstS, last: c.lastS })),
    firstS: id.firstS,
    lastS: id.lastS,
    ...(serialCamera ? { serialCamera } : {}),
  };
  try {
    const field = await cards.match(card, conv.codes.cameras, conv.codes.operators);
    if (field) update(key, (x) => ({ ...x, field }));
  } catch {
    // Field's logs only add to what the card itself says.
  }
}

export const isOrUnder = equalOrUnder;

/** The mounted volume a folder is on: the longest volume path holding it. */
function volumeOf(folder: string): VolumeRow | undefined {
  let best: VolumeRow | undefined;
  for (const v of volumes.value) if (equalOrUnder(folder, v.path) && (!best || v.path.length > best.path.length)) best = v;
  return best;
}

/** A destination's free space as the shelf shows it for its volume, else as its check found it. */
export function freeSpaceOf(folder: string, checked: number | null | undefined): number | null | undefined {
  const v = volumeOf(folder);
  return typeof v?.free === 'number' ? v.free : checked;
}

/** The name of the drive a folder is on (the mounted volume holding it), else the folder itself. */
export function driveNameOf(folder: string): string {
  return volumeOf(folder)?.name || folder;
}

/** Drive names joined for a sentence: "A", "A and B", "A, B and C". */
export function drivesText(folders: readonly string[]): string {
  const names = [...new Set(folders.map(driveNameOf))];
  return names.length <= 1 ? (names[0] ?? '') : `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
}

/** The folders a reused roll is copied into (the earlier offload's), or none when reuse isn't offered. */
export function reuseFolders(s: SourceEntry): string[] | undefined {
  const check = s.check;
  if (!check || !earlierOffload(check.previous, check.wholeVolume)?.reuse) return undefined;
  return check.previous?.row.dests ?? [];
}

/**
 * Whether the earlier roll's folders are on the destinations on screen (each in one of them, and
 * each of them holding one) and all mounted. Only then does reuse start ticked, so
 * the drives the screen shows are the drives that are written.
 */
export function reuseMatchesDrives(s: SourceEntry): boolean {
  const folders = reuseFolders(s);
  if (!folders || folders.length === 0) return false;
  if (!folders.every((d) => volumes.value.some((v) => equalOrUnder(d, v.path)))) return false;
  // Each earlier folder on a chosen destination, and each chosen destination holding one.
  const chosen = drives.value.map((d) => d.path);
  return folders.every((f) => chosen.some((d) => equalOrUnder(f, d))) && chosen.every((d) => folders.some((f) => equalOrUnder(f, d)));
}

/** Whether the source is copied into the earlier roll's folders: the user's tick, else the drives decide. */
export function reusing(s: SourceEntry): boolean {
  if (!reuseFolders(s)) return false;
  return s.reuse ?? reuseMatchesDrives(s);
}

/** Sources handed to the queue leave the list; their cards stay seen until unplugged. */
export function takeSources(keys: readonly string[]): void {
  for (const s of sources.value) {
    if (!keys.includes(s.key)) continue;
    seen.add(s.path);
    seen.add(s.given);
  }
  sources.value = sources.value.filter((x) => !keys.includes(x.key));
  void checkDrives();
}

export function removeSource(key: string): void {
  const s = sources.value.find((x) => x.key === key);
  if (!s) return;
  seen.add(s.path);
  seen.add(s.given);
  sources.value = sources.value.filter((x) => x.key !== key);
  void checkDrives();
}

// Both change the roll path, which the drives are checked for.
export function setReuse(key: string, reuse: boolean): void {
  update(key, (s) => ({ ...s, reuse }));
  void checkDrives();
}
export function setClone(key: string, clone: boolean): void {
  update(key, (s) => ({ ...s, clone }));
  void checkDrives();
}
export function choose(key: string, what: 'camera' | 'operator', code: string): void {
  const s = update(key, (x) => {
    const chosen = { ...x.chosen };
    if (code.trim() === '') delete chosen[what];
    else chosen[what] = code.trim();
    return { ...x, chosen };
  });
  const serial = s?.cam?.serial;
  const conv = rules.value.convention;
  if (what === 'camera' && serial && code.trim() && !cameraForSerial(conv.codes.cameras, serial) && !(serial in serials.value)) {
    serials.value = { ...serials.value, [serial]: code.trim() };
    save(SERIALS_FILE, serials.value);
  }
  void checkDrives();
}

/** The camera chosen for the card, else the code listed or learnt for its serial. */
export function cameraCodeOf(s: SourceEntry): string | undefined {
  const serial = s.cam?.serial ?? '';
  const conv = rules.value.convention;
  return s.chosen.camera || cameraForSerial(conv.codes.cameras, serial)?.code || (serial ? serials.value[serial] : undefined);
}

/** The facts naming knows of a checked card. */
function factsOf(s: SourceEntry): CardFacts {
  const id = s.check!.identity;
  const starts = id.clips.map((c) => c.firstS).filter((n) => typeof n === 'number');
  const first = starts.length > 0 ? Math.min(...starts) : id.firstS;
  const serial = s.cam?.serial ?? '';
  const code = cameraCodeOf(s) || s.field?.camera;
  const facts: CardFacts = { firstClip: typeof first === 'number' ? new Date(first * 1000).toISOString() : '', volumeName: id.volumeName };
  if (serial) facts.cameraSerial = serial;
  if (code) facts.cameraCode = code;
  const operator = s.chosen.operator || s.field?.operator || s.owner;
  if (operator) facts.operatorCode = operator;
  if (s.field?.reel) facts.reel = s.field.reel;
  return facts;
}

/** The roll name of every checked source that is named (neither a clone nor reusing), by key. */
export const names = computed(() => {
  const named = sources.value.filter((s) => s.check && !s.clone && !reusing(s));
  const list = nameBatch(rules.value.convention, shootContext(), named.map(factsOf), rolls.value);
  const out = new Map<string, RollName>();
  named.forEach((s, i) => out.set(s.key, list[i]!));
  return out;
});

/** The name the next card would get, for the settings panel. */
export const nextName = computed(() => {
  const first = sources.value.find((s) => s.check && !s.clone && !reusing(s));
  return first ? names.value.get(first.key) : undefined;
});

export function rollPathOf(s: SourceEntry): string {
  if (reusing(s) && s.check?.previous) return s.check.previous.row.rollPath ?? '';
  if (s.clone) {
    const name = s.check?.wholeVolume ? s.check.identity.volumeName : lastPart(s.path);
    return clonePath(name, rules.value.fromPack ? undefined : settings.value.project);
  }
  return names.value.get(s.key)?.path ?? '';
}

/** The problems that keep a source out of the queue, first the check's own. */
export function sourceProblems(s: SourceEntry): string[] {
  if (s.error) return [s.error];
  if (!s.check) return [];
  const out: string[] = [];
  if (s.check.busy) out.push('This card is being copied already.');
  const name = names.value.get(s.key);
  if (name && !name.ok) out.push(...name.problems.map((p) => p.message));
  return out;
}

// ---- Finding cards on a drive --------------------------------------------------------------

export async function searchFolder(path: string): Promise<void> {
  const name = lastPart(path);
  const whole = isWholeVolume(path);
  findPanel.value = { path, name, whole, searching: true, found: [], ticked: [], owner: '' };
  let found: FoundCard[] = [];
  let error: string | undefined;
  try {
    const answer = await offloadFindCards(path);
    found = Array.isArray(answer) ? (answer as FoundCard[]) : [];
  } catch (e) {
    error = errorText(e);
  }
  if (!error && found.length === 1 && trimSeparators(found[0]!.path) === trimSeparators(path)) {
    findPanel.value = null;
    void addSource(path, whole ? 'card' : 'folder');
    return;
  }
  if (findPanel.value?.path !== path) return;
  findPanel.value = { path, name, whole, searching: false, found, ticked: found.map(() => true), owner: '', ...(error ? { error } : {}) };
}

export function addFound(): void {
  const p = findPanel.value;
  if (!p) return;
  findPanel.value = null;
  p.found.forEach((f, i) => {
    if (p.ticked[i]) void addSource(f.path, 'folder', `${p.name} › ${f.name}`, p.owner || undefined);
  });
}

export function cloneWhole(): void {
  const p = findPanel.value;
  if (!p) return;
  findPanel.value = null;
  void addSource(p.path, p.whole ? 'card' : 'folder', p.name, undefined, true);
}

// ---- Destinations --------------------------------------------------------------------------

export function addDrive(path: string): void {
  const v = volumes.value.find((x) => trimSeparators(x.path) === trimSeparators(path));
  if (v?.looksLikeCard) {
    message.value = { text: `${v.name} looks like a camera card: cards are copied from, not to. Drag it onto Sources.`, tone: 'warn' };
    return;
  }
  saveDrives(addDestination(drives.value, path));
}

export function removeDrive(path: string): void {
  const i = drives.value.findIndex((d) => d.path === path);
  if (i < 0) return;
  checks.value = checks.value.filter((_, j) => j !== i);
  saveDrives(drives.value.filter((d) => d.path !== path));
}

export function setRole(path: string, role: Role): void {
  saveDrives(drives.value.map((d) => (d.path === path ? { ...d, role } : d)));
}

export function changeFolder(path: string, next: string): void {
  if (drives.value.some((d) => d.path === next)) return;
  saveDrives(drives.value.map((d) => (d.path === path ? { ...d, path: next } : d)));
}

const checkedSources = () => sources.value.filter((s) => s.check && !s.error);
export const sourceBytes = computed(() => checkedSources().reduce((n, s) => n + (s.check?.identity.bytes ?? 0), 0));

/** The bytes still to copy of the queue's waiting cards and of the card copying now (what it has left). */
export function queuedBytes(): number {
  let n = 0;
  for (const e of queue.value.entries) {
    if (e.state === 'waiting') n += e.item.bytes ?? 0;
    if (e.state !== 'running') continue;
    const p = e.offloadId ? live.value[e.offloadId]?.progress : undefined;
    n += Math.max(0, (e.item.bytes ?? 0) - (p?.doneBytes ?? 0));
  }
  return n;
}

/** Everything to copy: the checked sources and what the queue still holds. */
export const bytesToCopy = computed(() => sourceBytes.value + queue.value.entries.filter(isPending).reduce((n, e) => n + (e.item.bytes ?? 0), 0));

let generation = 0;

/** Checks every destination for the first checked source's roll, once per source; older answers are dropped. */
export async function checkDrives(): Promise<void> {
  const dests = drives.value;
  if (dests.length === 0) {
    checks.value = [];
    return;
  }
  const mine = ++generation;
  const ready = checkedSources();
  const roll = ready[0] ? rollPathOf(ready[0]) : '';
  const folders = dests.map((d) => rollFolder(d.path, roll || 'quenwick-check'));
  const biggest = ready.reduce((n, s) => Math.max(n, s.check?.biggest ?? 0), 0);
  // The queued cards count too: a drive too small for all of them shows now, not when a later
  // card fails its preparation. The card copying now counts for what it has left to copy.
  const paths = [...new Set([...ready.map((s) => s.path), ...queuedSources.value].filter(Boolean))];
  const bytes = sourceBytes.value + queuedBytes();
  try {
    const answers = await Promise.all((paths.length ? paths : ['']).map((src) => offloadCheckDests(src, folders, bytes, biggest)));
    if (mine !== generation) return;
    const merged = markWrongDrives(dests, mergeChecks(answers as DestCheck[][]));
    checks.value = merged;
    const learnt = learnVolumeIds(dests, merged);
    if (learnt && drives.value === dests) {
      drives.value = learnt;
      save(DRIVES_FILE, learnt);
    }
  } catch {
    // A failing check leaves the last records; they no longer match, so nothing can be queued.
  }
}

export const current = computed(() => checksCurrent(drives.value, checks.value));

// ---- Speeds and the setup check ------------------------------------------------------------

export async function refreshSpeeds(atOpening: boolean): Promise<void> {
  try {
    const map = await offloadSpeeds();
    speeds.value = map && typeof map === 'object' ? (map as Record<string, DeviceSpeed>) : {};
  } catch {
    if (atOpening) speeds.value = {};
  }
}

export async function runSetupCheck(): Promise<void> {
  message.value = null;
  setupRunning.value = true;
  const cards = sources.value.filter((s) => s.kind === 'card' && s.check).map((s) => s.check!.path);
  try {
    const results = await offloadSetupCheck(cards, drives.value.map((d) => d.path));
    setupResults.value = Array.isArray(results) ? (results as DeviceCheck[]) : [];
  } catch (e) {
    message.value = { text: errorText(e), tone: 'warn' };
  } finally {
    setupRunning.value = false;
  }
  await refreshSpeeds(false);
}

/** A destination's speeds: the latest setup check for its folder, else the remembered ones. */
export function driveSpeeds(i: number): { writeMbS?: number; readBackMbS?: number; age: string } {
  const d = drives.value[i];
  if (!d) return { age: '' };
  const measured = setupResults.value?.find((r) => r.kind === 'drive' && r.path === d.path);
  if (measured) return { writeMbS: measured.writeMbS ?? undefined, readBackMbS: measured.readBackMbS ?? undefined, age: 'measured just now' };
  const c = checks.value[i];
  const key = current.value && c && !c.volume.network ? c.volume.volumeId : undefined;
  const kept = key ? speeds.value[key] : undefined;
  if (!kept) return { age: '' };
  const at = kept.at ? new Date(kept.at) : undefined;
  const age = at && !Number.isNaN(at.getTime()) ? `measured ${at.toLocaleDateString(undefined, { day: 'numeric', month: 'short' })}` : '';
  return { writeMbS: kept.writeMbS ?? undefined, readBackMbS: kept.readBackMbS ?? undefined, age };
}

/** A card's read speed: the latest setup check for its path, else remembered under its serial or name. */
export function cardSpeed(s: SourceEntry): number | undefined {
  const measured = setupResults.value?.find((r) => r.kind === 'card' && (r.path === s.path || r.path === s.check?.path));
  if (measured?.readMbS) return measured.readMbS;
  const id = s.check?.identity;
  if (!id) return undefined;
  return speeds.value[`card:${id.volumeSerial || id.volumeName}`]?.readMbS ?? undefined;
}
