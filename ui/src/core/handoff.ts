// Where the frame hands over to the features that own the work: the screens,
// the job file (add folders, open, merge), the steps' screens, the overlays, the
// picker and the reports. Each feature registers what it offers when its module
// loads; the frame imports none of them and reads only this registry. Until a
// feature has registered, the frame leaves its control out or says plainly that
// it isn't in this version yet.

import type { ComponentType, JSX } from 'preact';
import { signal } from '@preact/signals';
import type { JobFile, Position } from './job';
import type { KeywordSource, Stage, StageOutcome } from './fasttrack';
import type { Screen } from './state';
import type { ProvidedEntry } from './palette';

export type Action =
  // Without arguments the user's Add folders; with a list of folders, another feature hands
  // them in, and they are appended to the job as they are.
  | 'add-folders'
  | 'open-job'
  | 'merge'
  | 'pick'
  | 'shoot-report'
  | 'shoot-report-pdf'
  | 'save-job'
  | 'add-tracks'
  | 'rescan';

type ActionFn = (...args: never[]) => unknown;

/** The offered actions; a signal, so controls appear as their feature lands. */
const actions = signal<ReadonlyMap<Action, ActionFn>>(new Map());

/** A feature offers an action of the frame. */
export function provideAction(name: 'open-recent', fn: (path: string) => unknown): void;
export function provideAction(name: 'add-tracks', fn: (paths: string[]) => unknown): void;
export function provideAction(name: Action, fn: () => unknown): void;
export function provideAction(name: Action | 'open-recent', fn: ActionFn): void {
  actions.value = new Map(actions.value).set(name as Action, fn);
}

export function hasAction(name: Action | 'open-recent'): boolean {
  return actions.value.has(name as Action);
}

/** Runs the action when a feature offers it: its outcome, or null when none does. */
export function callAction(name: Action | 'open-recent', ...args: unknown[]): Promise<unknown> | null {
  const fn = actions.value.get(name as Action) as ((...a: unknown[]) => unknown) | undefined;
  return fn ? Promise.resolve().then(() => fn(...args)) : null;
}

/** Runs the action when a feature offers it; answers false when none does. */
export function runAction(name: Action | 'open-recent', ...args: unknown[]): boolean {
  const fn = actions.value.get(name as Action) as ((...a: unknown[]) => unknown) | undefined;
  if (!fn) return false;
  void Promise.resolve(fn(...args));
  return true;
}

/** What a control or screen whose feature hasn't landed says, in the user's words. */
export const NOT_YET = 'Not in this version of Quenwick yet.';

/** The frame's screens ("start" before the job has folders), the steps' screens and the overlays, registered by their features. */
export const screens = signal<Partial<Record<Exclude<Screen, 'steps'> | 'start', ComponentType>>>({});
export const stepScreens = signal<Partial<Record<number, ComponentType>>>({});
export const overlayScreens = signal<Partial<Record<string, ComponentType<{ onClose: () => void }>>>>({});

export function provideScreen(name: Exclude<Screen, 'steps'> | 'start', screen: ComponentType): void {
  screens.value = { ...screens.value, [name]: screen };
}

export function provideStepScreen(step: number, screen: ComponentType): void {
  stepScreens.value = { ...stepScreens.value, [step]: screen };
}

export function provideOverlay(name: string, screen: ComponentType<{ onClose: () => void }>): void {
  overlayScreens.value = { ...overlayScreens.value, [name]: screen };
}

/** The rail's rows that features add below Features: a screen of theirs, with a short status. */
export interface RailEntry {
  id: string;
  label: string;
  icon: () => JSX.Element;
  screen: Exclude<Screen, 'steps' | 'overview' | 'files' | 'browse'>;
  /** Read while the rail renders, so it follows the feature's signals. */
  status?: () => { text: string; tone: 'ok' | 'warning' } | null;
}
export const railEntries = signal<readonly RailEntry[]>([]);

export function provideRailEntry(entry: RailEntry): void {
  railEntries.value = [...railEntries.value.filter((e) => e.id !== entry.id), entry];
}

/** The palette's entries that features add, each with what it runs. */
export const paletteProvided = signal<readonly (ProvidedEntry & { run: () => void })[]>([]);

export function providePaletteEntry(entry: ProvidedEntry & { run: () => void }): void {
  paletteProvided.value = [...paletteProvided.value.filter((e) => e.id !== entry.id), entry];
}

/** The map of the job's files (the map feature), shown by the every-file screen. */
export const mapView = signal<ComponentType<{ files: readonly JobFile[] }> | null>(null);

/** Where a position may leave the page: the exact place, a blurred one, or none. */
export type ProtectPosition = (f: JobFile, p: Position) => { lat: number; lon: number } | null;

/**
 * How many points the cameras' own positions give the job as one more track (the photo
 * track), as the metadata steps work it out; the rail counts a job with them as having a track.
 */
export const photoTrackPoints = signal(0);

/** The job's protection of sensitive places, applied before positions leave the page. */
export const positionProtection = signal<ProtectPosition | null>(null);

/** The large frame view of a tagged file. */
export const viewer = signal<((path: string) => void) | null>(null);

export function runViewer(path: string): void {
  viewer.value?.(path);
}

/** The card copying tool's setup block of the start screen (offload control). */
export const copySetupBlock = signal<ComponentType<{ wanted: boolean }> | null>(null);

/** The fast track's stages, each provided by the step that does its work; answers the stage's note. */
export const stageRunners = signal<Partial<Record<Stage, () => Promise<StageOutcome>>>>({});

/** What the keywords step tells the fast track about its state. */
export const fastTrackChecks = signal<{ shootDescribed: boolean; instructionsGeneral: boolean }>({
  shootDescribed: false,
  instructionsGeneral: true,
});

/**
 * The keyword source the keywords step has chosen. Until it lands, Gemini is
 * the source; the model section says whether the on-device model is installed.
 */
export const keywordSource = signal<KeywordSource>({ gemini: true, onDeviceInstalled: false, onDeviceToo: false });

/** The credits step's facts about the job's credits; null until that step hands them over. */
export const creditFacts = signal<{ photographer: string; perCameraOrCard: boolean } | null>(null);

/** The day step 6 is asked to show ("YYYY-MM-DD"); its screen applies the filter when it lands. */
export const reviewDay = signal<string | null>(null);

/** What "Save everything that's ready" can save: a step's save joins when its feature lands. */
export type ReadyKind = 'positions' | 'credits' | 'keywords';

/**
 * A step's part of "Save everything that's ready": how many files wait (read while the page
 * renders, so it follows the step's own signals; the step's own rule, never a copy) and the
 * save, which rejects with the text of what went wrong.
 */
export interface ReadySaver {
  waiting: () => number;
  save: () => Promise<void>;
}
export const readySavers = signal<Partial<Record<ReadyKind, ReadySaver>>>({});

export function provideReadySaver(kind: ReadyKind, saver: ReadySaver): void {
  readySavers.value = { ...readySavers.value, [kind]: saver };
}

/** The tips feature's box: a screen offers its tips in order, each with its condition (see updates/tips.ts). */
export const tipBox = signal<ComponentType<{ offers: readonly (readonly [id: string, condition: boolean])[] }> | null>(null);

/**
 * The on-device model's sections: in full below the key on the settings screen, compact in the
 * AI keywords step, and the shot lists of the job's clips in that step.
 */
export const modelSections = signal<{ settings?: ComponentType; compact?: ComponentType; shotLists?: ComponentType<ShotListsSlot> }>({});

/** What the AI keywords step hands its shot-list section: the client's words and vocabulary, and the labeller in use. */
export interface ShotListsSlot {
  /** The client's preferred keywords, at most 300; none without a client list. */
  words: readonly string[];
  /** The client's vocabulary applied to keywords (preferred spellings, strict mode's drops). */
  vocabulary: (keywords: string[]) => string[];
  /** `vision_version` says the on-device picture model is in use. */
  pictureModel: boolean;
  /** Called once before a run changes records, so that the step's Undo takes the whole run back. */
  beforeChange: () => void;
}

/** Bumped by the model section after each download or removal: the keyword source asks `vision_version` again. */
export const modelChanged = signal(0);

/** Frame parts built beside the frame: the update banner, the status bar with the log, the customise dialog. */
export const frameSlots = signal<{
  banner?: ComponentType;
  statusBar?: ComponentType;
  customise?: ComponentType;
}>({});

/** A card as the Field card logs are matched against it: clip times in seconds since 1970. */
export interface FieldCard {
  volumeName?: string;
  clips: { name: string; first: number; last: number }[];
  firstS?: number | null;
  lastS?: number | null;
  /** The camera code that the card camera's serial gives in the production's table. */
  serialCamera?: string;
}

/** What the crew's Field card logs say of one card (camera and operator codes, reel, where it is). */
export interface FieldCardMatch {
  camera?: string;
  operator?: string;
  operatorName?: string;
  reel?: string;
  custody?: { id: string; label: string; state: string; t: number; camera?: string; who?: string; person?: string };
  warnings: string[];
}

/** The Field card logs for the Offload screen: the card board, its header button and the match of a card (null without days). */
export const offloadCards = signal<{
  Button: ComponentType;
  Board: ComponentType;
  match: (
    card: FieldCard,
    cameras: readonly { code: string; folder?: string; model?: string }[],
    operators: readonly { code: string; name?: string }[],
  ) => Promise<FieldCardMatch | null>;
  /** The source's Field chip, or null. */
  chip: (m: FieldCardMatch) => { text: string; warn: boolean; tip: string } | null;
  /** The notes under a source: a card Field says was copied already (unless reused), then Field's warnings. */
  notes: (m: FieldCardMatch, reusing: boolean) => string[];
} | null>(null);

/** Makes one still's preview now (the previews feature): its path, or "" when none was made. */
export const previewStill = signal<((path: string) => Promise<string>) | null>(null);

/** Bumped after each successful reading of the job's folders, with the folders read. */
export const foldersRead = signal<{ folders: readonly string[]; n: number } | null>(null);

/** An earlier offload's checksum record of one file (ASC MHL lists beside the copies). */
export interface OffloadRecordView {
  path: string;
  size: number | null;
  algorithm: string;
  hash: string;
  hashedAt: string | null;
  tool: string;
  mhlFile: string;
  exists: boolean;
  sizeMatches: boolean | null;
}

/** The job's offload records, one per file path; replaced after each reading of its folders. */
export const offloadRecords = signal<ReadonlyMap<string, OffloadRecordView>>(new Map());

/** Files of the job that Quenwick wrote into after their offload: their checksum record no longer matches them. */
export const rewrittenSinceOffload = signal<ReadonlySet<string>>(new Set());

/** The badge a file of the job shows for its offload record, or null. */
export function offloadBadge(path: string): { text: string; problem: boolean; tip: string } | null {
  const r = offloadRecords.value.get(path);
  if (!r) return null;
  const written = rewrittenSinceOffload.value.has(path);
  const differs = r.sizeMatches === false || written;
  const hashed = r.hashedAt ? `, hashed ${r.hashedAt.replace('T', ' ').slice(0, 16)}` : '';
  const tip = `${r.tool || 'Offload record'}: ${r.algorithm} ${r.hash}${hashed}. ${
    written
      ? 'Quenwick wrote into the file after the offload, so it no longer matches the record.'
      : differs
        ? 'The file is now a different size from the one recorded at offload.'
        : "The file is here at the size recorded at offload (Quenwick doesn't re-hash it)."
  }`;
  return { text: differs ? '⚠ differs from offload' : '✓ offloaded', problem: differs, tip };
}

/** The shoot report made since the page opened ("Save as PDF…" prints it), else "". */
export const shootReportPath = signal('');

/** The client preset's row "Shoot report look:", for the client-preset screen to host. */
export const reportLook = signal<ComponentType<{ preset: string }> | null>(null);

/** A point of a GPS track: milliseconds since 1970 and a position. */
export interface TrackPointValue {
  t: number;
  lat: number;
  lon: number;
}

/**
 * What the photo metadata part tells the shoot report once it lands: a file's crew member,
 * its clock-corrected time, and the job's tracks (the main track files are placed from,
 * the crew members' own tracks, and every track file's points).
 */
export interface ShootReportValues {
  creditedCrewMember?: (f: JobFile) => string;
  /** The job's RAW and JPEG pairs, by the same rule the keyword step writes them by. */
  pairs?: () => Promise<readonly { raw: string; jpeg: string }[]>;
  correctedTime?: (f: JobFile) => number | null;
  tracks?: () => {
    main: TrackPointValue[];
    crew: { member: string; points: TrackPointValue[] }[];
    files: { name: string; points: TrackPointValue[] }[];
  };
}
export const shootReportValues = signal<ShootReportValues>({});
/** Questions a feature asks above every screen (the steps' write questions), shown while they have something to ask. */
export const frameDialogs = signal<Readonly<Record<string, ComponentType>>>({});

export function provideFrameDialog(id: string, dialogComponent: ComponentType): void {
  frameDialogs.value = { ...frameDialogs.value, [id]: dialogComponent };
}
