// Where the frame hands over to the features that own the work: the screens,
// the job file (add folders, open, merge), the steps' screens, the overlays, the
// picker and the reports. Each feature registers what it offers when its module
// loads; the frame imports none of them and reads only this registry. Until a
// feature has registered, the frame leaves its control out or says plainly that
// it isn't in this version yet.

import type { ComponentType } from 'preact';
import { signal } from '@preact/signals';
import type { JobFile, Position } from './job';
import type { Stage } from './fasttrack';
import type { Screen } from './state';

export type Action =
  | 'add-folders'
  | 'open-job'
  | 'merge'
  | 'pick'
  | 'shoot-report'
  | 'save-ready'
  | 'save-job'
  | 'add-tracks';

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

/** Runs the action when a feature offers it; answers false when none does. */
export function runAction(name: Action | 'open-recent', ...args: unknown[]): boolean {
  const fn = actions.value.get(name as Action) as ((...a: unknown[]) => unknown) | undefined;
  if (!fn) return false;
  void Promise.resolve(fn(...args));
  return true;
}

/** What isn't built yet, in the user's words, for the notice the frame shows instead. */
export const ARRIVES_WITH: Record<Action | 'open-recent', string> = {
  'add-folders': 'Reading card folders arrives with the job files.',
  'open-job': 'Opening saved jobs arrives with the job files.',
  'open-recent': 'Opening saved jobs arrives with the job files.',
  merge: 'Merging jobs arrives with the job files.',
  pick: 'Pick selects arrives with the picker.',
  'shoot-report': 'Shoot reports arrive with the reports.',
  'save-ready': 'Saving into the files arrives with the metadata steps.',
  'save-job': 'Saving the job file arrives with the job files.',
  'add-tracks': 'Reading GPS tracks arrives with the files and track step.',
};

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

/** The map of the job's files (the map feature), shown by the every-file screen. */
export const mapView = signal<ComponentType<{ files: readonly JobFile[] }> | null>(null);

/** Where a position may leave the page: the exact place, a blurred one, or none. */
export type ProtectPosition = (f: JobFile, p: Position) => { lat: number; lon: number } | null;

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
export const stageRunners = signal<Partial<Record<import('./fasttrack').Stage, () => Promise<string>>>>({});

/** What the keywords step tells the fast track about its state. */
export const fastTrackChecks = signal<{ shootDescribed: boolean; instructionsGeneral: boolean; keywordSourceCanRun: boolean | null }>({
  shootDescribed: false,
  instructionsGeneral: true,
  keywordSourceCanRun: null,
});

/** Frame parts built beside the frame: the update banner, the status bar with the log, the customise dialog. */
export const frameSlots = signal<{
  banner?: ComponentType;
  statusBar?: ComponentType;
  customise?: ComponentType;
}>({});
