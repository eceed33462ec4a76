// The fast track block of the job overview: the check list and the ticks
// before a run, the stages with their notes while it runs.

import { useState } from 'preact/hooks';
import { addLog } from '../core/log';
import { goToStep } from '../core/actions';
import { busy, fastTrackRun, isBusy, job, keyStatus, requestStop, showToast, whenIdle } from '../core/state';
import { creditFacts, fastTrackChecks, keywordSource, stageRunners } from '../core/handoff';
import { playChime } from '../core/chime';
import { effectiveWorkspace } from '../core/workspace';
import { facts, keywordsCanRun, workspaceContext } from '../core/view';
import { num } from '../core/text';
import { camerasWithoutClock, jobPins } from '../core/job';
import { buildStages, initialTicks, keywordSourceLine, runFastTrack, shootDescriptionLine, STAGE_LABELS, type Stage, type Ticks } from '../core/fasttrack';

export function FastTrackBlock() {
  const run = fastTrackRun.value;
  const parts = effectiveWorkspace(workspaceContext.value).parts;
  const [ticks, setTicks] = useState<Ticks>(() => initialTicks(parts));
  const checks = fastTrackChecks.value;
  const credits = creditFacts.value;
  const sourceLine = keywordSourceLine(keywordSource.value, keyStatus.value.saved);
  const describedLine = shootDescriptionLine(keywordSource.value, keyStatus.value.saved, checks.shootDescribed, checks.instructionsGeneral);
  // A stage whose step this build doesn't have is neither offered nor run.
  const runners = stageRunners.value;
  const offered = (s: Stage) => runners[s] !== undefined;
  const approveOffered = parts.keywords && offered('keywords') && offered('approve');
  const t = {
    ...ticks,
    approveAndSave: ticks.approveAndSave && approveOffered,
    previews: ticks.previews && offered('previews'),
    positions: ticks.positions && parts.location && offered('positions'),
    places: ticks.places && parts.credits && offered('places'),
    credits: ticks.credits && parts.credits && offered('credits'),
    keywords: ticks.keywords && parts.keywords && offered('keywords'),
  };

  const start = () => {
    const stages = buildStages(
      t,
      {
        keySaved: keyStatus.value.saved,
        shootDescribed: checks.shootDescribed,
        instructionsGeneral: checks.instructionsGeneral,
        keywordSourceCanRun: keywordsCanRun.value,
      },
      offered,
    );
    if (stages.length === 0) {
      showToast('Nothing to run: tick at least one stage.');
      return;
    }
    void runFastTrack(stages, {
      runStage: (stage: Stage) => runners[stage]!(),
      waitUntilIdle: whenIdle,
      stopRequested: () => stopAsked,
      clearStop: () => (stopAsked = false),
      log: addLog,
      toast: showToast,
      chime: playChime,
      now: () => Date.now(),
      onState: (s) => (fastTrackRun.value = s),
    });
  };

  return (
    <section class="q-card q-fast" id="f-fast" aria-labelledby="fast-heading">
      <header class="q-card-head">
        <h2 id="fast-heading">Fast track</h2>
        <span class="q-muted">Runs the whole job unattended, then chimes</span>
      </header>
      {run ? (
        <>
          <ol class="q-fast-stages">
            {run.stages.map((s, i) => (
              <li key={s} class={i < run.index ? 'is-done' : i === run.index ? 'is-current' : ''}>
                {i < run.index ? `✓ ${STAGE_LABELS[s]}: ${run.notes[i] ?? ''}` : i === run.index ? `● ${STAGE_LABELS[s]}${progressText()}` : STAGE_LABELS[s]}
              </li>
            ))}
          </ol>
          <button type="button" class="q-btn" onClick={() => { stopAsked = true; requestStop(); }}>
            Stop after this file
          </button>
        </>
      ) : (
        <>
          <ul class="q-checks">
            {offered('previews') && (
              <Check ok={!!job.value.previewsFolder} text={job.value.previewsFolder ? 'Previews folder set' : 'No previews folder yet'} fix={5} />
            )}
            {parts.location && offered('positions') && <TrackCheck />}
            {credits && offered('credits') && (
              <Check
                ok={credits.photographer !== ''}
                text={credits.photographer ? `Photographer: ${credits.photographer}${credits.perCameraOrCard ? ', plus per camera or card' : ''}` : 'No photographer in the credits'}
                fix={4}
              />
            )}
            {offered('keywords') && <Check {...sourceLine} />}
            {offered('keywords') && describedLine && <Check {...describedLine} />}
          </ul>
          <div class="q-ticks">
            {offered('previews') && <Tick label={STAGE_LABELS.previews} on={t.previews} set={(v) => setTicks({ ...ticks, previews: v })} />}
            {parts.location && offered('positions') && (
              <Tick label={STAGE_LABELS.positions} on={t.positions} set={(v) => setTicks({ ...ticks, positions: v })} />
            )}
            {parts.credits && offered('places') && <Tick label={STAGE_LABELS.places} on={t.places} set={(v) => setTicks({ ...ticks, places: v })} />}
            {parts.credits && offered('credits') && <Tick label={STAGE_LABELS.credits} on={t.credits} set={(v) => setTicks({ ...ticks, credits: v })} />}
            {parts.keywords && offered('keywords') && (
              <Tick label={STAGE_LABELS.keywords} on={t.keywords} set={(v) => setTicks({ ...ticks, keywords: v })} />
            )}
            {approveOffered && (
              <Tick label="Also approve and save the keywords without reviewing them" on={t.approveAndSave} set={(v) => setTicks({ ...ticks, approveAndSave: v })} />
            )}
          </div>
          {t.approveAndSave && (
            <p class="q-warning">
              Everything Gemini suggests goes into the files unchecked. Untouched originals are kept, and Restore originals undoes
              it, but reviewing first is safer for client work.
            </p>
          )}
          <div class="q-row">
            <button type="button" class="q-btn q-btn-primary" disabled={isBusy.value} onClick={start}>
              Fast track this job
            </button>
            <span class="q-muted">Already-done work is skipped. Stop any time; nothing is lost.</span>
          </div>
        </>
      )}
    </section>
  );
}

let stopAsked = false;

function progressText(): string {
  const p = busy.value?.progress;
  return p ? ` ${num(p.done)} of ${num(p.total)}` : '';
}

function TrackCheck() {
  const j = job.value;
  if (!facts.value.hasTrack && jobPins(j).length === 0) {
    return <Check ok={false} text="No GPS track or pins: positions will only come from files that already have GPS" fix={0} />;
  }
  const unset = camerasWithoutClock(j);
  if (unset.length > 0) return <Check ok={false} text={`No clock setting for ${unset.join(', ')}: those files won't be placed`} fix={1} />;
  return <Check ok text="Track and camera clocks set" fix={1} />;
}

function Check({ ok: good, text, fix }: { ok: boolean; text: string; fix: number }) {
  return (
    <li class={good ? 'is-ok' : 'is-warn'}>
      <span class="q-check-mark" aria-hidden="true">{good ? '✓' : '!'}</span> {text}
      {!good && (
        <button type="button" class="q-link" onClick={() => goToStep(fix)}>
          Fix
        </button>
      )}
    </li>
  );
}

function Tick({ label, on, set }: { label: string; on: boolean; set: (v: boolean) => void }) {
  return (
    <label class="q-tick">
      <input type="checkbox" checked={on} onChange={(e) => set((e.target as HTMLInputElement).checked)} /> {label}
    </label>
  );
}
