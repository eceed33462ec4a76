// The job workspace and the feature catalogue: which media a job shows, which
// parts of the workflow are on, which optional features are switched on, and
// from that the steps the rail lists and the features the steps offer.
// Switching a feature off only tidies it away: a feature the job already uses
// always stays shown, and nothing here ever deletes anything.

import { stepInfo, type MediaShown } from './steps';
import type { MediaChoice, Prefs } from '../settings/prefs';

export type PartKey = 'location' | 'credits' | 'keywords';

export interface Workspace {
  media: MediaChoice;
  parts: Record<PartKey, boolean>;
  /** Feature id to on or off. */
  features: Record<string, boolean>;
}

export const PARTS: readonly { key: PartKey; name: string; description: string }[] = [
  { key: 'location', name: 'Location', description: 'Camera clocks, the map and saving positions from a GPS track or pins' },
  { key: 'credits', name: 'Credits & places', description: 'Photographer, copyright and place names written into the files' },
  { key: 'keywords', name: 'Keywords & captions', description: 'AI or on-device keywords and captions you review and approve' },
];

export type FeatureMedia = 'both' | 'stills' | 'video';

export interface Feature {
  key: string;
  /** "core" for a built-in feature that can't be switched off. */
  id: string;
  name: string;
  /** -1: the whole job, on the job overview. */
  step: number;
  media: FeatureMedia;
  /** The page element scrolled to, or "". */
  anchor: string;
  essential: boolean;
  words: string;
  description: string;
}

type Row = [key: string, id: string, name: string, step: number, media: FeatureMedia, anchor: string, essential: boolean, words: string, description: string];

const ROWS: readonly Row[] = [
  ['fast', 'core', 'Fast track', -1, 'both', 'f-fast', false, 'automatic unattended run all',
    'Runs previews, positions, place names, credits and keywords unattended, then chimes.'],
  ['watch', 'watch', 'Watch for new cards', 0, 'both', 'f-watch', false, 'offload card import',
    "Notices when an offload adds files to the job's folders and offers to add them."],
  ['offshoot', 'offshoot', 'OffShoot hand-off', 0, 'both', 'f-watch', false, 'hedge offload copy',
    'OffShoot Pro tells Quenwick when it finishes copying a card.'],
  ['field', 'field', 'Quenwick Field (phone app)', 0, 'both', 'f-track', false, 'iphone ipad android gps track phone wifi link',
    'Tracks, named places and clock photos from the phone app arrive straight from the phone over Wi-Fi, or through iCloud Drive or a folder you choose.'],
  ['crew', 'crew', 'A track per crew member', 0, 'both', 'f-track', false, 'gpx second shooter team',
    "Each person's files are placed from their own phone or Garmin track."],
  ['clock', 'core', 'Camera clock from a photo', 1, 'both', '', false, 'time offset sync qr',
    "Photograph the Quenwick clock (or a GPS screen) and the camera's clock error is worked out for you."],
  ['pins', 'core', 'Place files by hand', 2, 'both', '', false, 'map pin position manual',
    'No track? Pin a run of files to a spot on the map.'],
  ['shapes', 'shapes', 'Estate and park boundaries', 4, 'both', 'f-shapes', false, 'kml geojson shapefile estate farm named places',
    'Import KML, GeoJSON or shapefiles so files inside a boundary get its name.'],
  ['protect', 'protect', 'Sensitive locations', 4, 'both', 'f-protect', true, 'poaching wildlife privacy gps hide',
    'Rounds or removes the GPS of rhino, nesting and other protected places before files leave you.'],
  ['pick', 'pick', 'Pick selects', 5, 'stills', 'f-pick', true, 'cull rate stars reject select burst focus trash delete',
    'Full-screen culling: stars, accept and discard, 100% focus checks, bursts side by side, the sharpest frame marked, unrated to the Trash.'],
  ['people', 'people', 'People shown', 6, 'both', 'f-people', false, 'faces names persons',
    'Groups faces on this computer and saves the names you give into the files.'],
  ['transcribe', 'transcribe', 'Speech in clips', 6, 'video', 'f-transcribe', false, 'transcript interview audio',
    "Writes out what's said in interview clips, with a one-line summary (needs a Gemini key)."],
  ['bulk', 'core', 'Bulk keyword edit', 6, 'both', '', false, 'replace keywords batch',
    'Add, replace or remove keywords across many files at once.'],
  ['logs', 'logs', 'On-set and sound logs', 8, 'video', 'f-logs', false, 'slate scene take ale csv sound report',
    'Scene, take, notes and circled takes from MovieSlate, QTake, ZoeLog or a sound report, matched to the clips.'],
  ['lists', 'lists', 'Lists for producers and stock', 8, 'both', 'f-lists', false, 'shutterstock csv location list producer',
    'Location lists, shot lists and a Shutterstock CSV from every file.'],
  ['report', 'core', 'Shoot report', -1, 'both', '', false, 'pdf contact sheet client producer',
    'A day-by-day page with contact sheets, light and tides, to send to a producer or client; saves as PDF.'],
  ['merge', 'core', 'Merge jobs and windows', 0, 'both', 'f-watch', false, 'combine multiple imports cards second window',
    "Open a second job in its own window (Ctrl+Shift+N), and merge a saved job's folders, tracks, pins, stars, touch-ups and keywords into this one."],
  ['browse', 'core', 'Browse, map & touch up', -1, 'both', '', false, 'map view results finished edit develop exposure crop white balance export jpeg',
    'Every picture and clip on an interactive map and in a grid, with stars, keywords and captions; stills touched up (exposure, white balance, shadows, crop) and exported as JPEGs.'],
  ['find', 'core', 'Find in all jobs', -1, 'both', '', false, 'search library',
    "Search every job's files by keyword, place, camera, caption or transcript (Ctrl+Shift+F)."],
];

export const CATALOGUE: readonly Feature[] = ROWS.map(([key, id, name, step, media, anchor, essential, words, description]) => ({
  key, id, name, step, media, anchor, essential, words, description,
}));

export function feature(key: string): Feature {
  const f = CATALOGUE.find((e) => e.key === key);
  if (!f) throw new RangeError(`no feature ${key}`);
  return f;
}

export const isOptional = (f: Feature) => f.id !== 'core';
export const OPTIONAL_FEATURES: readonly Feature[] = CATALOGUE.filter(isOptional);

/** What the job already uses, whatever the settings say (optional feature id to true). */
export type InUse = Readonly<Partial<Record<string, boolean>>>;

/** The job's facts from which "in use" follows. */
export interface UseFacts {
  pickFirst: boolean;
  anyStars: boolean;
  faceNaming: boolean;
  anyTranscript: boolean;
  anyLogValues: boolean;
  anyNamedPlace: boolean;
  crewTrack: boolean;
  anyFieldLog: boolean;
  watching: boolean;
  offshootAutoAdd: boolean;
}

export function inUseFrom(f: Partial<UseFacts>): InUse {
  return {
    pick: !!(f.pickFirst || f.anyStars),
    people: !!f.faceNaming,
    transcribe: !!f.anyTranscript,
    logs: !!f.anyLogValues,
    shapes: !!f.anyNamedPlace,
    crew: !!f.crewTrack,
    field: !!f.anyFieldLog,
    watch: !!f.watching,
    offshoot: !!f.offshootAutoAdd,
  };
}

/** Everything the rules below look at. */
export interface WorkspaceContext {
  /** The job's own workspace, or null (the defaults apply). */
  workspace: Workspace | null;
  prefs: Prefs;
  counts: { stills: number; clips: number };
  inUse: InUse;
}

const MEDIA_CHOICES: readonly MediaChoice[] = ['auto', 'stills', 'video', 'both'];

/**
 * A job file's `workspace` as the page uses it, or null when it holds none.
 * A part or feature entry that isn't true or false is left out; a media
 * choice the page doesn't know is taken as "auto".
 */
export function workspaceOf(v: unknown): Workspace | null {
  if (v === null || typeof v !== 'object' || Array.isArray(v)) return null;
  const o = v as Record<string, unknown>;
  const media = MEDIA_CHOICES.includes(o.media as MediaChoice) ? (o.media as MediaChoice) : 'auto';
  const rawParts = o.parts !== null && typeof o.parts === 'object' && !Array.isArray(o.parts) ? (o.parts as Record<string, unknown>) : {};
  const parts = { location: true, credits: true, keywords: true };
  for (const k of Object.keys(parts) as PartKey[]) if (typeof rawParts[k] === 'boolean') parts[k] = rawParts[k] as boolean;
  const features: Record<string, boolean> = {};
  if (o.features !== null && typeof o.features === 'object' && !Array.isArray(o.features)) {
    for (const [k, on] of Object.entries(o.features as Record<string, unknown>)) if (typeof on === 'boolean') features[k] = on;
  }
  return { media, parts, features };
}

/** The workspace of a job that has none of its own: media from the preferences, all parts on, no feature entries. */
export function defaultWorkspace(prefs: Prefs): Workspace {
  return { media: prefs.media, parts: { location: true, credits: true, keywords: true }, features: {} };
}

export function effectiveWorkspace(ctx: Pick<WorkspaceContext, 'workspace' | 'prefs'>): Workspace {
  return ctx.workspace ?? defaultWorkspace(ctx.prefs);
}

/** The media the job shows. "auto": video when the job has clips, stills when it has stills or no clips. */
export function mediaShown(media: MediaChoice, counts: { stills: number; clips: number }): MediaShown {
  switch (media) {
    case 'stills':
      return { stills: true, video: false };
    case 'video':
      return { stills: false, video: true };
    case 'both':
      return { stills: true, video: true };
    default:
      return { stills: counts.stills > 0 || counts.clips === 0, video: counts.clips > 0 };
  }
}

export function jobMedia(ctx: WorkspaceContext): MediaShown {
  return mediaShown(effectiveWorkspace(ctx).media, ctx.counts);
}

export function mediaMatches(f: Feature, shown: MediaShown): boolean {
  return f.media === 'both' || (f.media === 'stills' ? shown.stills : shown.video);
}

/** Switched on: the job's entry, else the preference's, else the essential flag when new jobs start with essentials, else on. */
export function isFeatureOn(id: string, ctx: Pick<WorkspaceContext, 'workspace' | 'prefs'>): boolean {
  if (id === 'core') return true;
  const own = ctx.workspace?.features[id];
  if (own !== undefined) return own;
  const pref = ctx.prefs.features[id];
  if (pref !== undefined) return pref;
  if (ctx.prefs.start === 'essentials') return CATALOGUE.find((f) => f.id === id)?.essential ?? false;
  return true;
}

export function isFeatureInUse(id: string, ctx: Pick<WorkspaceContext, 'inUse'>): boolean {
  return id !== 'core' && !!ctx.inUse[id];
}

/** Shown: built in, in use, or switched on with matching media. */
export function isFeatureShown(f: Feature, ctx: WorkspaceContext): boolean {
  if (!isOptional(f)) return true;
  return isFeatureInUse(f.id, ctx) || (isFeatureOn(f.id, ctx) && mediaMatches(f, jobMedia(ctx)));
}

function anyShownOnStep(step: number, ctx: WorkspaceContext): boolean {
  return OPTIONAL_FEATURES.some((f) => f.step === step && isFeatureShown(f, ctx));
}

/** The steps the rail lists, in order; a step's rail number is its position plus one. */
export function visibleSteps(ctx: WorkspaceContext): number[] {
  const { parts } = effectiveWorkspace(ctx);
  const media = jobMedia(ctx);
  const steps = [0];
  if (parts.location) steps.push(1, 2, 3);
  if (parts.credits || anyShownOnStep(4, ctx)) steps.push(4);
  if (parts.keywords || (media.stills && isFeatureShown(feature('pick'), ctx))) steps.push(5);
  if (parts.keywords || anyShownOnStep(6, ctx)) steps.push(6);
  if (parts.keywords && media.stills) steps.push(7);
  steps.push(8);
  return steps;
}

/** Where the page goes when the current step is hidden: the first visible step after it, else step 0. */
export function stepAfterHidden(current: number, visible: readonly number[]): number {
  if (visible.includes(current)) return current;
  return visible.find((s) => s > current) ?? 0;
}

// Changes. Each gives the job's new workspace, made from the defaults on the first change.

export function withFeature(ctx: Pick<WorkspaceContext, 'workspace' | 'prefs'>, id: string, on: boolean): Workspace {
  const ws = effectiveWorkspace(ctx);
  return { ...ws, features: { ...ws.features, [id]: on } };
}

export function withPart(ctx: Pick<WorkspaceContext, 'workspace' | 'prefs'>, part: PartKey, on: boolean): Workspace {
  const ws = effectiveWorkspace(ctx);
  return { ...ws, parts: { ...ws.parts, [part]: on } };
}

export function withMedia(ctx: Pick<WorkspaceContext, 'workspace' | 'prefs'>, media: MediaChoice): Workspace {
  return { ...effectiveWorkspace(ctx), media };
}

/** "Use these for new jobs": the job's media and the shown state of every optional feature; the parts stay out. */
export function prefsForNewJobs(ctx: WorkspaceContext): Prefs {
  const features = { ...ctx.prefs.features };
  for (const f of OPTIONAL_FEATURES) features[f.id] = isFeatureShown(f, ctx);
  return { ...ctx.prefs, asked: true, media: effectiveWorkspace(ctx).media, features };
}

// Running a feature.

export type FeatureAction =
  | { kind: 'picker' }
  | { kind: 'find' }
  | { kind: 'browse' }
  | { kind: 'report' }
  | { kind: 'none' }
  /** Go to a step (-1: the job overview) and, with an anchor, scroll it into view. */
  | { kind: 'go'; step: number; anchor: string };

export interface FeatureRun {
  /** The job's new workspace when the feature had to be switched on, else null. */
  workspace: Workspace | null;
  action: FeatureAction;
}

export function runFeature(f: Feature, ctx: WorkspaceContext, job: { previewsExist: boolean; hasFiles: boolean }): FeatureRun {
  const workspace = isOptional(f) && !isFeatureShown(f, ctx) ? withFeature(ctx, f.id, true) : null;
  let action: FeatureAction;
  switch (f.key) {
    case 'pick':
      action = job.previewsExist ? { kind: 'picker' } : { kind: 'go', step: 5, anchor: '' };
      break;
    case 'find':
      action = { kind: 'find' };
      break;
    case 'browse':
      action = { kind: 'browse' };
      break;
    case 'report':
      action = job.hasFiles ? { kind: 'report' } : { kind: 'none' };
      break;
    default:
      action = { kind: 'go', step: f.step, anchor: f.anchor };
  }
  return { workspace, action };
}

// The features screen.

export type FeatureBadge = 'Built in' | 'In use' | 'Shown' | 'Off' | 'Video' | 'Stills';

export function featureBadge(f: Feature, ctx: WorkspaceContext): FeatureBadge {
  if (!isOptional(f)) return 'Built in';
  if (isFeatureInUse(f.id, ctx)) return 'In use';
  if (!mediaMatches(f, jobMedia(ctx))) return f.media === 'video' ? 'Video' : 'Stills';
  return isFeatureShown(f, ctx) ? 'Shown' : 'Off';
}

/** "Job overview", "Step {n} · {title}" or "{title} (hidden in this job)", with " · video" or " · stills" for single-media features. */
export function featurePlace(f: Feature, ctx: WorkspaceContext): string {
  const media = jobMedia(ctx);
  let place: string;
  if (f.step < 0) {
    place = 'Job overview';
  } else {
    const visible = visibleSteps(ctx);
    const title = stepInfo(f.step, media).title;
    const i = visible.indexOf(f.step);
    place = i >= 0 ? `Step ${i + 1} · ${title}` : `${title} (hidden in this job)`;
  }
  if (f.media !== 'both') place += ` · ${f.media === 'video' ? 'video' : 'stills'}`;
  return place;
}

export function featureButton(f: Feature, job: { hasFolders: boolean; previewsExist: boolean }): { label: string; disabled: boolean } {
  const label =
    f.key === 'pick' ? 'Open Pick selects'
    : f.key === 'report' ? 'Make a shoot report'
    : f.key === 'find' ? 'Open Find'
    : f.key === 'browse' ? 'Open Browse'
    : 'Go there';
  const disabled =
    (f.step >= 0 && !job.hasFolders && f.key !== 'find') || (f.key === 'pick' && !job.previewsExist && !job.hasFolders);
  return { label, disabled };
}

/** Optional features that are not in use and match the media get the check box "Show in this job". */
export function hasShowCheckbox(f: Feature, ctx: WorkspaceContext): boolean {
  return isOptional(f) && !isFeatureInUse(f.id, ctx) && mediaMatches(f, jobMedia(ctx));
}

export const WHOLE_JOB = 'Whole job';

/** The features screen's sections: "Whole job", then the step groups in rail order. */
export function featureGroups(groups: readonly string[]): { title: string; features: Feature[] }[] {
  const sections = [{ title: WHOLE_JOB, features: CATALOGUE.filter((f) => f.step < 0) }];
  for (const g of groups) sections.push({ title: g, features: CATALOGUE.filter((f) => f.step >= 0 && stepInfo(f.step).group === g) });
  return sections.filter((s) => s.features.length > 0);
}

// The customise dialog.

const count = (n: number, one: string, many: string) => `${n.toLocaleString()} ${n === 1 ? one : many}`;

export function mediaChoices(counts: { stills: number; clips: number }): { value: MediaChoice; label: string; description: string }[] {
  const stills = counts.stills > 0 ? count(counts.stills, 'still', 'stills') : 'no stills';
  const clips = counts.clips > 0 ? count(counts.clips, 'clip', 'clips') : 'no clips';
  return [
    { value: 'auto', label: 'From the files', description: `${stills}, ${clips}: shows whatever the job has` },
    {
      value: 'stills',
      label: 'Stills only',
      description: counts.clips > 0 ? `Hides the video steps and exports (${clips} stay in the job)` : 'Hides everything to do with video',
    },
    {
      value: 'video',
      label: 'Video only',
      description: counts.stills > 0 ? `Hides the stills steps (${stills} stay in the job)` : 'Hides everything to do with stills',
    },
    { value: 'both', label: 'Both', description: 'Stills and video, even before there are files of each' },
  ];
}

/** The dialog's optional features: those whose media matches, with whether they are in use. */
export function dialogFeatures(ctx: WorkspaceContext): { feature: Feature; checked: boolean; inUse: boolean }[] {
  const media = jobMedia(ctx);
  return OPTIONAL_FEATURES.filter((f) => mediaMatches(f, media)).map((f) => ({
    feature: f,
    checked: isFeatureShown(f, ctx),
    inUse: isFeatureInUse(f.id, ctx),
  }));
}
