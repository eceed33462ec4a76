// The job overview: where the job stands, what to do next, suggestions, the
// fast track, a card per part of the workflow and the job day by day.

import { activeFiles, fieldLogCount, jobName } from '../core/job';
import { copySetupWanted, job, reading, screen, showToast, isBusy, updateJob } from '../core/state';
import { facts, keywordsCanRun, media, rail, ready, workspaceContext, inUse } from '../core/view';
import { copySetupBlock, creditFacts, reviewDay, shootReportPath, stepScreens } from '../core/handoff';
import { saveEverythingReady } from '../core/saveReady';
import { nextUp } from '../core/steps';
import { goToStep, handOver, runFeatureByKey } from '../core/actions';
import { effectiveWorkspace } from '../core/workspace';
import { showFiles } from '../files/view';
import { dayLabel } from '../files/filters';
import { counted, num, readingLines } from '../core/text';
import { countsLine, dayByDay, suggestions } from './overview';
import { FastTrackBlock } from './FastTrackBlock';
import { JobSetup } from './JobSetup';
import { writeSettings } from '../metadata/targets';
import { keyStatus } from '../core/state';
import './start.css';

export function JobOverview() {
  const j = job.value;
  const f = facts.value;
  const ctx = workspaceContext.value;
  const ws = effectiveWorkspace(ctx);
  const m = media.value;
  const setupOpen = !j.setupClosed;
  if (setupOpen && setupBefore === '') setupBefore = setupFacts();
  const credits = creditFacts.value;
  const files = activeFiles(j);
  const cameras = new Set(files.map((x) => x.camera)).size;
  // Next up is a step this build can take the user through: one whose screen is here.
  const next = nextUp(rail.value.filter((s) => stepScreens.value[s.step] !== undefined));
  const sugg = suggestions({
    stillsShown: m.stills,
    videoShown: m.video,
    stillsWithPreviews: files.filter((x) => x.kind === 'still' && x.preview).length,
    clips: f.clips,
    clipsWithSoundNoTranscript: files.filter((x) => x.kind === 'clip' && x.hasSound && !x.transcript).length,
    keySaved: keyStatus.value.saved,
    locationOn: ws.parts.location,
    hasTrack: f.hasTrack,
    fieldLogs: fieldLogCount(j),
    inUse: (k) => !!inUse.value[k],
  });
  const days = dayByDay(j);
  const r = reading.value;
  const stepTitle = (n: number) => rail.value.find((s) => s.step === n)?.title ?? '';
  // "How cards are copied…" from the command menu asks here while a job is open.
  const CopySetup = copySetupBlock.value;

  return (
    <section class="q-screen q-overview" aria-labelledby="overview-heading">
      {r && (
        <div class="q-reading" role="status">
          {readingLines(r).map((l) => (
            <p key={l.text} class="q-reading-line">
              <span>{l.text}</span>
              {l.total > 0 ? <progress value={l.done} max={l.total} /> : <progress />}
            </p>
          ))}
        </div>
      )}
      <header class="q-screen-head">
        <h1 id="overview-heading">{jobName(j)}</h1>
        <p class="q-lede">
          {countsLine(f.stills, f.clips, cameras)}
          {j.client && ` · ${j.client}`}
          {j.leftOut.length > 0 && (
            <>
              {' · '}
              <button type="button" class="q-link" onClick={() => { showFiles({ chip: 'Left out' }); screen.value = 'files'; }}>
                {num(j.leftOut.length)} left out
              </button>
            </>
          )}
          . Pick up wherever you like.
          {!setupOpen && (
            <>
              {' '}
              <button type="button" class="q-link" onClick={() => openSetup()}>
                Job setup
              </button>
            </>
          )}
        </p>
      </header>

      {CopySetup && copySetupWanted.value && <CopySetup wanted />}

      {setupOpen && <JobSetup onEdit={() => (setupEdited = true)} onClose={closeSetup} />}

      <div class="q-overview-top">
        {next ? (
          <section class="q-card q-next" aria-labelledby="next-heading">
            <p class="q-eyebrow" id="next-heading">Next up</p>
            <h2>
              Step {next.number} · {next.title}
            </h2>
            <p class={`q-step-state is-${next.state}`}>{next.text}</p>
            <button type="button" class="q-btn q-btn-primary" onClick={() => goToStep(next.step)}>
              Go to {next.title}
            </button>
          </section>
        ) : (
          f.files > 0 && (
            <section class="q-card q-next" aria-labelledby="next-heading">
              <p class="q-eyebrow" id="next-heading">All steps done</p>
              <h2>Browse the finished job</h2>
              <p class="q-muted">Pictures, the map, stars and touch up</p>
              <button type="button" class="q-btn q-btn-primary" onClick={() => (screen.value = 'browse')}>
                Browse, map &amp; touch up
              </button>
            </section>
          )
        )}

        {sugg.length > 0 && (
          <section class="q-card q-suggest" aria-labelledby="suggest-heading">
            <header class="q-card-head">
              <h2 id="suggest-heading">Suggested for this job</h2>
              <button type="button" class="q-link" onClick={() => (screen.value = 'features')}>
                All features
              </button>
            </header>
            <ul>
              {sugg.map((s) => (
                <li key={s.feature}>
                  <span>{s.text}</span>
                  <button type="button" class="q-btn q-btn-small" onClick={() => runFeatureByKey(s.feature)}>
                    {s.button}
                  </button>
                </li>
              ))}
            </ul>
          </section>
        )}
      </div>

      <FastTrackBlock />

      <div class="q-part-cards">
        {ws.parts.location && (
          <PartCard
            title="Location"
            saved={f.filesWithGps}
            pending={f.positionsWaiting}
            total={f.files}
            facts={[
              `${counted(f.filesWithGps, 'file', 'files')} with GPS in the file (${pct(f.filesWithGps, f.files)}%)`,
              ...(f.positionsWaiting > 0 ? [`${counted(f.positionsWaiting, 'position', 'positions')} placed, not saved`] : []),
              ...(f.filesUnplaced > 0 ? [`${counted(f.filesUnplaced, 'file', 'files')} with no position`] : []),
              j.tracks.length > 0 ? `Track: ${j.tracks.map((t) => t.name).join(', ')}` : f.hasTrack ? 'Track: the positions the cameras recorded' : 'No track yet',
            ]}
            button={locationButton(f, f.hasTrack)}
          />
        )}
        {ws.parts.keywords && (
          <PartCard
            title="Keywords & captions"
            saved={f.keywordsSaved}
            pending={f.approvedUnsaved}
            total={f.files}
            facts={[
              `${num(f.previewsMade)} previews made`,
              `${num(f.tagged)} tagged, ${num(f.approved)} approved, ${num(f.keywordsSaved)} saved`,
              keyStatus.value.saved ? `Gemini key ending ${keyStatus.value.ending ?? ''}` : 'No Gemini key',
            ]}
            button={keywordsCanRun.value ? { label: keywordsButton(f), step: 6 } : { label: 'Set up a Gemini key', go: () => (screen.value = 'settings') }}
          />
        )}
        {ws.parts.credits && (
          <PartCard
            title="Credits & places"
            saved={f.step4Done ? f.filesWithPlaces : 0}
            pending={f.step4Done ? 0 : f.filesWithPlaces}
            total={f.files}
            facts={[
              ...(credits ? [credits.photographer ? `Credit: ${credits.photographer}` : 'No photographer credit yet'] : []),
              `${counted(f.filesWithPlaces, 'file', 'files')} with place names${f.filesWithGps + f.positionsWaiting === 0 ? ' (needs positions first)' : ''}`,
              f.step4Done ? 'Written to the files' : 'Not written yet',
            ]}
            button={{ label: f.step4Done ? 'Open' : 'Add credits and places', step: 4 }}
          />
        )}
        <PartCard
          title="Deliver"
          saved={f.stillsSavedInto}
          pending={0}
          total={f.files}
          facts={[
            ...(m.stills ? [f.stillsSavedInto > 0 ? 'Stills: metadata is in the files; import into Capture One' : 'Stills: nothing saved into the files yet'] : []),
            ...(m.video
              ? [f.clips === 0 ? 'No video clips in this job' : `${num(f.clips)} video clips · ${j.clipsExported ? 'exported' : 'not exported yet'}`]
              : []),
          ]}
          button={{ label: stepTitle(8), step: 8 }}
          extra={
            <>
              {m.stills && ws.parts.keywords && (
                <button type="button" class="q-btn q-btn-small" onClick={() => goToStep(7)}>
                  Backups and Capture One
                </button>
              )}
              <button type="button" class="q-btn q-btn-small" disabled={isBusy.value || f.files === 0} title="A page with a contact sheet for each day, to send to a producer or client" onClick={() => handOver('shoot-report')}>
                Shoot report
              </button>
              {shootReportPath.value && (
                <button
                  type="button"
                  class="q-btn q-btn-small q-btn-quiet"
                  title="Opens the report with the print dialog; choose PDF › Save as PDF"
                  onClick={() => handOver('shoot-report-pdf')}
                >
                  Save as PDF…
                </button>
              )}
            </>
          }
        />
      </div>

      {days.length > 0 && (
        <section class="q-card q-days" aria-labelledby="days-heading">
          <header class="q-card-head">
            <h2 id="days-heading">Day by day</h2>
            <span class="q-muted">Camera-clock dates</span>
          </header>
          <table class="q-table q-table-compact">
            <thead>
              <tr>
                <th>Date</th>
                <th>Files</th>
                <th>Placed</th>
                <th>Tagged</th>
                <th>Approved</th>
                <th>
                  <span class="q-sr">Open</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {days.map((d) => (
                <tr key={d.day}>
                  <td>{dayLabel(d.day)}</td>
                  <td>{num(d.files)}</td>
                  <td class={d.placed < 100 ? 'q-tone-warning' : undefined}>{d.placed}%</td>
                  <td>{d.tagged}%</td>
                  <td>{d.approved}%</td>
                  <td class="q-nowrap">
                    <button type="button" class="q-btn q-btn-small q-btn-quiet" onClick={() => { reviewDay.value = d.day; goToStep(6); }}>
                      Review
                    </button>
                    <button type="button" class="q-btn q-btn-small q-btn-quiet" onClick={() => { showFiles({ day: d.day, mode: 'map' }); screen.value = 'files'; }}>
                      Map
                    </button>
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </section>
      )}

      <div class="q-row q-overview-foot">
        {ready.value.length > 0 && (
          <button type="button" class="q-btn" onClick={() => void saveEverythingReady(ready.value)}>
            Save everything that's ready
          </button>
        )}
        <button type="button" class="q-btn" onClick={() => (screen.value = 'files')}>
          See every file and what's in it
        </button>
        <button type="button" class="q-btn" onClick={() => goToStep(0)}>
          Add or remove folders
        </button>
      </div>
    </section>
  );
}

// What the setup block sets, to tell "Done" with a change from "Done" with nothing set. The
// credits are kept for the next job, so a change to them is marked as it is made.
let setupBefore = '';
let setupEdited = false;
const setupFacts = () => JSON.stringify([job.value.client, job.value.reference, writeSettings(job.value.kept).stillWrite]);

function openSetup(): void {
  setupBefore = setupFacts();
  setupEdited = false;
  updateJob((j) => ({ ...j, setupClosed: false }));
}

function closeSetup(done: boolean): void {
  const changed = setupEdited || (setupBefore !== '' && setupFacts() !== setupBefore);
  setupEdited = false;
  updateJob((j) => ({ ...j, setupClosed: true }));
  if (done && changed) showToast('Job set up. Fast track is below, or go step by step.');
}

function pct(a: number, b: number): number {
  return b === 0 ? 0 : Math.round((100 * a) / b);
}

function locationButton(f: (typeof facts)['value'], hasTrack: boolean): { label: string; step: number } | { label: string; go: () => void } {
  if (!hasTrack && f.filesUnplaced > 0) return { label: 'Add a track', step: 0 };
  if (f.camerasUnset > 0) return { label: 'Set camera clocks', step: 1 };
  if (f.positionsWaiting > 0) return { label: `Save ${counted(f.positionsWaiting, 'position', 'positions')}`, step: 3 };
  // Without the map's screen, where each file is shows in the list of every file.
  if (!stepScreens.value[2]) return { label: 'See where each file is', go: () => (screen.value = 'files') };
  if (f.filesUnplaced > 0) return { label: 'Pin the rest by hand', step: 2 };
  return { label: 'Check the map', step: 2 };
}

function keywordsButton(f: (typeof facts)['value']): string {
  if (f.previewsMade < f.previewsWanted && f.tagged === 0) return 'See previews';
  if (f.previewsUntagged > 0) return `Tag ${counted(f.previewsUntagged, 'file', 'files')}`;
  if (f.tagged > f.approved) return `Review ${counted(f.tagged - f.approved, 'file', 'files')}`;
  if (f.approvedUnsaved > 0) return `Save ${counted(f.approvedUnsaved, 'file', 'files')}`;
  return 'Open';
}

function PartCard(props: {
  title: string;
  saved: number;
  pending: number;
  total: number;
  facts: string[];
  button: { label: string; step: number } | { label: string; go: () => void };
  extra?: preact.ComponentChildren;
}) {
  const b = props.button;
  const share = (n: number) => (props.total === 0 ? 0 : (100 * n) / props.total);
  return (
    <section class="q-card q-part">
      <h2>{props.title}</h2>
      <div class="q-meter" role="img" aria-label={`${num(props.saved)} saved, ${num(props.pending)} pending of ${num(props.total)}`}>
        <span class="q-meter-saved" style={{ width: `${share(props.saved)}%` }} />
        <span class="q-meter-pending" style={{ width: `${share(props.pending)}%` }} />
      </div>
      <ul class="q-part-facts">
        {props.facts.map((t) => (
          <li key={t}>{t}</li>
        ))}
      </ul>
      <div class="q-row">
        <button type="button" class="q-btn q-btn-small" onClick={() => ('go' in b ? b.go() : goToStep(b.step))}>
          {b.label}
        </button>
        {props.extra}
      </div>
    </section>
  );
}
