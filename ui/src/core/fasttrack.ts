// The fast track: the job's work run unattended, stage after stage. This
// module builds the stage list from the ticks and the job's state, and runs
// the stages strictly one after another, each only once no other task is busy.
// A stage that throws becomes a note and the run goes on; a stop request ends
// the run between stages. The work of each stage belongs to its step.

import { errorText } from '../bridge';

export const STAGES = ['previews', 'positions', 'places', 'credits', 'instructions', 'keywords', 'approve', 'savekw'] as const;
export type Stage = (typeof STAGES)[number];

export const STAGE_LABELS: Record<Stage, string> = {
  previews: 'Make previews',
  positions: 'Save positions',
  places: 'Look up place names',
  credits: 'Save credits and places',
  instructions: "Write Gemini's instructions from the shoot description",
  keywords: 'AI keywords and captions',
  approve: 'Approve every suggestion',
  savekw: 'Save keywords and captions',
};

export interface Ticks {
  previews: boolean;
  positions: boolean;
  places: boolean;
  credits: boolean;
  keywords: boolean;
  /** "Also approve and save the keywords without reviewing them": approve and savekw together. */
  approveAndSave: boolean;
}

export interface Parts {
  location: boolean;
  credits: boolean;
  keywords: boolean;
}

/** The ticks at first: every stage of a part that is on, but never the unreviewed approval. */
export function initialTicks(parts: Parts): Ticks {
  return {
    previews: true,
    positions: parts.location,
    places: parts.credits,
    credits: parts.credits,
    keywords: parts.keywords,
    approveAndSave: false,
  };
}

export interface StageContext {
  keySaved: boolean;
  shootDescribed: boolean;
  /** The tagging instructions are still one of the built-in general sets. */
  instructionsGeneral: boolean;
  /** The chosen keyword source can run (Gemini with a key, or the on-device model). */
  keywordSourceCanRun: boolean;
}

/**
 * The stages a run takes, in order. A stage this build has no step for (`offered` false) is
 * never taken, whatever its tick says.
 */
export function buildStages(t: Ticks, ctx: StageContext, offered: (s: Stage) => boolean = () => true): Stage[] {
  const on: Record<Stage, boolean> = {
    previews: t.previews,
    positions: t.positions,
    places: t.places,
    credits: t.credits,
    instructions: t.keywords && ctx.keySaved && ctx.shootDescribed && ctx.instructionsGeneral,
    keywords: t.keywords,
    approve: t.approveAndSave,
    savekw: t.approveAndSave,
  };
  if (!ctx.keywordSourceCanRun) on.keywords = on.approve = on.savekw = false;
  for (const s of STAGES) on[s] &&= offered(s);
  // Unreviewed keywords are saved only after the run approved them.
  on.savekw &&= on.approve;
  return STAGES.filter((s) => on[s]);
}

export interface RunState {
  stages: Stage[];
  index: number; // the stage now running; stages.length when over
  startedMs: number;
  notes: string[];
}

/**
 * What a stage answers: its note, or its note marked failed (some of its files couldn't be
 * written). A stage that can't run at all throws with the reason.
 */
export type StageOutcome = string | { note: string; failed: boolean };

export interface FastTrackHooks {
  /** Hands the stage to its step; answers the stage's note. */
  runStage(stage: Stage): Promise<StageOutcome>;
  /** Resolves once no other task is busy. */
  waitUntilIdle(): Promise<void>;
  stopRequested(): boolean;
  clearStop(): void;
  log(text: string, tone?: 'info' | 'warn' | 'error'): void;
  toast(text: string): void;
  chime(): void;
  now(): number;
  onState(state: RunState | null): void;
}

export type RunEnd = 'empty' | 'stopped' | 'finished';

export function startedLine(stages: readonly Stage[]): string {
  return `Fast track started: ${stages.map((s) => STAGE_LABELS[s].toLowerCase()).join(', ')}.`;
}

export function finishedLine(elapsedMs: number, notes: readonly string[]): string {
  const minutes = Math.round(elapsedMs / 60_000);
  return `Fast track finished${minutes > 0 ? ` in ${minutes} min` : ''}. ${notes.join(' ')}`;
}

/** The toast at the end of a run: a run with failed stages never reads as a clean finish. */
export function closingToast(ran: number, failed: number): string {
  if (failed === 0) return 'Fast track finished. Check Every file and the activity log.';
  const stages = `${ran} ${ran === 1 ? 'stage' : 'stages'}`;
  return `Fast track ran ${stages}; ${failed} failed. The activity log says why.`;
}

/** Where the keywords come from, as the keywords step reports it. */
export interface KeywordSource {
  /** Gemini is (part of) the chosen source. */
  gemini: boolean;
  /** The on-device model is installed in this build. */
  onDeviceInstalled: boolean;
  /** Keywords found on this computer are used besides Gemini's. */
  onDeviceToo: boolean;
}

/** The chosen keyword source can run: Gemini with a key, or the installed on-device model. */
export function keywordSourceCanRun(src: KeywordSource, keySaved: boolean): boolean {
  return src.gemini ? keySaved : src.onDeviceInstalled;
}

export interface CheckLine {
  ok: boolean;
  text: string;
  /** The step whose screen sets it, for "Fix". */
  fix: number;
}

/** The check list's keyword-source line. Gemini without a key still counts as ok: it is an optional extra. */
export function keywordSourceLine(src: KeywordSource, keySaved: boolean): CheckLine {
  if (src.gemini && keySaved) {
    return { ok: true, text: `Gemini key saved${src.onDeviceToo ? ', plus keywords found on this computer' : ''}`, fix: 6 };
  }
  if (src.gemini) return { ok: true, text: 'AI keywords: off. Gemini is an optional extra; everything else runs without it', fix: 6 };
  if (src.onDeviceInstalled) return { ok: true, text: 'Keywords found on this computer (free; Gemini is an optional extra)', fix: 6 };
  return { ok: false, text: 'This build has no on-device keywords', fix: 6 };
}

/** The shoot-description line, shown only with Gemini in use and a key saved. */
export function shootDescriptionLine(src: KeywordSource, keySaved: boolean, shootDescribed: boolean, instructionsGeneral: boolean): CheckLine | null {
  if (!src.gemini || !keySaved) return null;
  if (shootDescribed || !instructionsGeneral) return { ok: true, text: 'Shoot described for Gemini', fix: 6 };
  return { ok: false, text: 'No shoot description: Gemini will use general instructions', fix: 6 };
}

export async function runFastTrack(stages: readonly Stage[], h: FastTrackHooks): Promise<RunEnd> {
  if (stages.length === 0) return 'empty';
  h.clearStop();
  const state: RunState = { stages: [...stages], index: 0, startedMs: h.now(), notes: [] };
  let failed = 0;
  h.log(startedLine(stages));
  h.onState({ ...state, notes: [...state.notes] });
  try {
    for (; state.index < state.stages.length; state.index++) {
      const stage = state.stages[state.index];
      const label = STAGE_LABELS[stage];
      h.onState({ ...state, notes: [...state.notes] });
      await h.waitUntilIdle();
      let note: string;
      try {
        const outcome = await h.runStage(stage);
        note = typeof outcome === 'string' ? outcome : outcome.note;
        if (typeof outcome !== 'string' && outcome.failed) {
          h.log(note, 'error');
          failed++;
        }
      } catch (e) {
        note = `${label} failed: ${errorText(e)}.`;
        h.log(note, 'error');
        failed++;
      }
      state.notes.push(note);
      if (h.stopRequested()) {
        h.log(`Fast track stopped during "${label}".`, 'warn');
        return 'stopped';
      }
    }
    h.log(finishedLine(h.now() - state.startedMs, state.notes));
    h.toast(closingToast(state.stages.length, failed));
    h.chime();
    return 'finished';
  } finally {
    h.onState(null);
  }
}
