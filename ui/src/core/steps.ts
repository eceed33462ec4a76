// The nine steps of a job: their fixed numbers, titles and groups, and the
// state each shows in the rail. The state is worked out from plain counts
// (StepFacts) that the job's store gathers; this module never looks at files.

import { counted, num } from './text';

export type StepNumber = 0 | 1 | 2 | 3 | 4 | 5 | 6 | 7 | 8;
export type StepState = 'done' | 'todo' | 'partial' | 'na';

export const GROUPS = ['Files', 'Location', 'Credits & places', 'Keywords', 'Deliver'] as const;
export type StepGroup = (typeof GROUPS)[number];

export interface StepInfo {
  step: StepNumber;
  title: string;
  longTitle: string;
  group: StepGroup;
}

const STEP_TABLE: readonly StepInfo[] = [
  { step: 0, title: 'Files & track', longTitle: 'Photos and track', group: 'Files' },
  { step: 1, title: 'Camera clocks', longTitle: 'Camera clocks', group: 'Location' },
  { step: 2, title: 'Check the map', longTitle: 'Check the map', group: 'Location' },
  { step: 3, title: 'Save positions', longTitle: 'Write GPS', group: 'Location' },
  { step: 4, title: 'Credits & places', longTitle: 'Credits and places', group: 'Credits & places' },
  { step: 5, title: 'Previews', longTitle: 'Make previews', group: 'Keywords' },
  { step: 6, title: 'Keywords & captions', longTitle: 'AI keywords', group: 'Keywords' },
  { step: 7, title: 'Save keywords', longTitle: 'Write keywords', group: 'Keywords' },
  { step: 8, title: 'Deliver stills & video', longTitle: 'Export for editing', group: 'Deliver' },
];

export interface MediaShown {
  stills: boolean;
  video: boolean;
}

/** The step's record; step 8's rail title follows the media the job shows. */
export function stepInfo(step: number, media: MediaShown = { stills: true, video: true }): StepInfo {
  const info = STEP_TABLE[step];
  if (!info) throw new RangeError(`no step ${step}`);
  if (step !== 8) return info;
  const title = media.stills && media.video ? 'Deliver stills & video' : media.video ? 'Deliver video' : 'Deliver stills';
  return { ...info, title };
}

/** Counts about the job from which the rail's step states follow. */
export interface StepFacts {
  hasFolders: boolean;
  files: number;
  stills: number;
  clips: number;
  hasTrack: boolean;
  pins: number;
  /** Cameras (groups) without a clock setting. */
  camerasUnset: number;
  /** Files with a position from the file itself or saved into it. */
  filesWithGps: number;
  /** Files with no position of any kind. */
  filesUnplaced: number;
  /** Stills with a position worked out (track or pin) and not saved yet. */
  positionsWaiting: number;
  stillsWithGps: number;
  step4Done: boolean;
  step4Failures: number;
  filesWithPlaces: number;
  /** Background previews: done and total while they are being made. */
  previewsRunning: { done: number; total: number } | null;
  previewsMade: number;
  previewsWanted: number;
  /** Files with a tag record without error. */
  tagged: number;
  /** Tagged files that are approved. */
  approved: number;
  /** Previews not tagged yet. */
  previewsUntagged: number;
  geminiWanted: boolean;
  keySaved: boolean;
  approvedStills: number;
  /** Approved stills whose keywords are not saved into the file yet. */
  approvedUnsaved: number;
  /** Stills whose keywords are saved into the file. */
  keywordsSaved: number;
  /** Stills this job saved something into (a position, credits, places or keywords): their untouched copy is kept. */
  stillsSavedInto: number;
  videoShown: boolean;
  clipsExported: boolean;
}

export interface StepStatus {
  state: StepState;
  text: string;
}

export function stepStatus(step: number, f: StepFacts): StepStatus {
  if (!f.hasFolders) return step === 0 ? { state: 'todo', text: 'Add folders' } : { state: 'na', text: '' };
  switch (step) {
    case 0:
      return { state: 'done', text: `${counted(f.files, 'file', 'files')} · ${f.hasTrack ? 'track added' : 'no track'}` };
    case 1:
      if (!f.hasTrack) return { state: 'na', text: 'Needs a track' };
      if (f.camerasUnset > 0) return { state: 'todo', text: `${counted(f.camerasUnset, 'camera', 'cameras')} to set` };
      return { state: 'done', text: 'All set' };
    case 2:
      if (!f.hasTrack && f.pins === 0 && f.filesWithGps === 0) return { state: 'na', text: 'Nothing to show yet' };
      if (f.filesUnplaced > 0) return { state: 'partial', text: `${num(f.filesUnplaced)} with no position` };
      return { state: 'done', text: 'Every file placed' };
    case 3:
      if (f.positionsWaiting > 0) {
        return { state: f.filesWithGps > 0 ? 'partial' : 'todo', text: `${num(f.positionsWaiting)} ready to save` };
      }
      if (f.stills === 0) return { state: 'na', text: "Clips' positions go in the exports" };
      if (f.stillsWithGps >= f.stills) return { state: 'done', text: 'All have GPS' };
      if (f.stillsWithGps > 0) return { state: 'partial', text: `${num(f.stillsWithGps)} of ${num(f.stills)} have GPS` };
      return { state: 'na', text: 'Nothing to save yet' };
    case 4:
      if (f.step4Done && f.step4Failures === 0) {
        return { state: 'done', text: f.filesWithPlaces > 0 ? `Written · ${num(f.filesWithPlaces)} with places` : 'Credits written' };
      }
      return { state: 'todo', text: f.filesWithPlaces > 0 ? `${num(f.filesWithPlaces)} with places, not written` : 'Not written yet' };
    case 5:
      if (f.previewsRunning) {
        return { state: 'partial', text: `Making ${num(f.previewsRunning.done)} of ${num(f.previewsRunning.total)}…` };
      }
      if (f.previewsMade >= f.previewsWanted) return { state: 'done', text: 'All ready' };
      return { state: f.previewsMade > 0 ? 'partial' : 'todo', text: `${num(f.previewsMade)} of ${num(f.previewsWanted)}` };
    case 6:
      if (f.tagged === 0 && f.geminiWanted && !f.keySaved) return { state: 'na', text: 'Optional: add Gemini, or skip' };
      if (f.tagged > 0 && f.approved >= f.tagged && f.previewsUntagged === 0) {
        return { state: 'done', text: `${num(f.approved)} approved` };
      }
      if (f.tagged > 0) return { state: 'partial', text: `${num(f.approved)} of ${num(f.tagged)} approved` };
      return { state: 'todo', text: f.previewsMade > 0 ? 'Not tagged yet' : 'Needs previews' };
    case 7:
      if (f.approvedStills === 0) return { state: 'na', text: 'Approve some first' };
      if (f.approvedUnsaved > 0) {
        return { state: f.keywordsSaved > 0 ? 'partial' : 'todo', text: `${num(f.approvedUnsaved)} to save` };
      }
      return { state: 'done', text: `${num(f.keywordsSaved)} saved` };
    case 8:
      if (f.clips === 0 || !f.videoShown) return { state: f.stillsSavedInto > 0 ? 'done' : 'todo', text: 'Into your photo app' };
      if (f.clipsExported) return { state: 'done', text: 'Exported' };
      return { state: 'todo', text: `${counted(f.clips, 'clip', 'clips')} to export` };
    default:
      throw new RangeError(`no step ${step}`);
  }
}

/** A visible step as the rail lists it: its rail number counts visible steps only. */
export interface RailStep extends StepInfo, StepStatus {
  number: number;
}

export function railSteps(visible: readonly number[], facts: StepFacts, media: MediaShown): RailStep[] {
  return visible.map((step, i) => ({ ...stepInfo(step, media), ...stepStatus(step, facts), number: i + 1 }));
}

/** The rail's groups that have at least one visible step, in rail order. */
export function railGroups(steps: readonly RailStep[]): { group: StepGroup; steps: RailStep[] }[] {
  return GROUPS.map((group) => ({ group, steps: steps.filter((s) => s.group === group) })).filter((g) => g.steps.length > 0);
}

/** "Step {n} of {count} · {group}" above a step screen. */
export function stepEyebrow(step: number, visible: readonly number[]): string {
  const i = visible.indexOf(step);
  return `Step ${i + 1} of ${visible.length} · ${stepInfo(step).group}`;
}

/** The first visible step after step 0 that is neither done nor not applicable. */
export function nextUp(steps: readonly RailStep[]): RailStep | null {
  return steps.find((s) => s.step !== 0 && s.state !== 'done' && s.state !== 'na') ?? null;
}

/** Where a next button or link leads: a step, the job overview, or the browse view. */
export type Go = { step: number } | { overview: true } | { browse: true };

export interface StepFoot {
  label: string;
  go: Go;
  /** The step the button marks done, or null. */
  marks: number | null;
  /** Why the button is disabled ("" when it isn't). */
  blocked: string;
  links: { label: string; go: Go }[];
}

export interface FootFacts {
  facts: Pick<StepFacts, 'files' | 'hasTrack' | 'previewsMade' | 'tagged' | 'approved'>;
  locationOn: boolean;
  visible: readonly number[];
  media: MediaShown;
  /** Labels of the cameras whose clock isn't set. */
  camerasUnset: readonly string[];
  hasPreviewsFolder: boolean;
}

function goFrom(n: number, c: FootFacts): { label: string; go: Go } {
  const next = c.visible.find((s) => s >= n);
  return next === undefined ? { label: 'Job overview', go: { overview: true } } : { label: stepInfo(next, c.media).title, go: { step: next } };
}

/** The next button at the foot of a step, with the links beside it. */
export function stepFoot(step: number, c: FootFacts): StepFoot {
  const f = c.facts;
  const on = (n: number, marks: number | null, blocked = '', links: StepFoot['links'] = []): StepFoot => ({ ...goFrom(n, c), marks, blocked, links });
  switch (step) {
    case 0: {
      if (f.files === 0) return on(1, 0, 'Add a folder first.');
      if (!c.locationOn || f.hasTrack) return on(1, 0);
      const links: StepFoot['links'] = [{ label: 'Carry on without a track', go: goFrom(3, c).go }];
      if (c.visible.includes(2)) links.push({ label: 'Pin files by hand on the map', go: { step: 2 } });
      if (c.visible.includes(5)) links.push({ label: 'Skip location: do keywords first', go: { step: 5 } });
      return on(1, 0, 'Add a track to line up the camera clocks, or use the options above.', links);
    }
    case 1:
      if (f.hasTrack && c.camerasUnset.length > 0) {
        return on(2, 1, `The clock for ${c.camerasUnset.join(', ')} isn't set, so those files can't be placed from the track yet.`, [
          { label: 'Carry on without them', go: goFrom(2, c).go },
        ]);
      }
      return on(2, 1);
    case 2:
      return on(3, 2);
    case 3:
      return on(4, null);
    case 4:
      return on(5, null);
    case 5:
      if (f.previewsMade === 0) {
        return on(6, null, c.hasPreviewsFolder ? 'Previews are being made; this unlocks with the first one.' : 'Choose a folder for the previews first.');
      }
      return on(6, null);
    case 6:
      if (f.approved === 0) {
        return on(7, null, f.tagged === 0 ? 'Tag the previews first.' : 'Approve at least one file first: press Approve on a card, A on the keyboard, or Approve all shown.');
      }
      return on(7, null);
    case 7:
      return on(8, null);
    case 8:
      return { label: 'Browse the finished job', go: { browse: true }, marks: null, blocked: '', links: [] };
    default:
      throw new RangeError(`no step ${step}`);
  }
}
