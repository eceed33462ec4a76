// The queue entries at the top of the sources well: live progress with time left, the verdict of
// each finished card and its details, and the actions on entries; then the offloads not finished.

import { useEffect } from 'preact/hooks';
import { revealInFinder } from '../bridge/commands';
import type { QueueEntry } from '../bridge/offload';
import { durationText, fractionDone, recentRate, remainingTime, sizeText, speedText, totalTime, waitingEstimate, cardEstimate } from './estimates';
import { sameFolders, rollFolder } from './drives';
import { completeDest, destLine, entryView, failedFiles, groupWarnings, progressLine, queuedDifferences, safeVerdict, summaryLine, verifiedLine } from './queue';
import * as q from './queueStore';
import * as store from './store';
import './offload.css';
import './queue.css';

function destSpeeds() {
  return store.drives.value.map((_, i) => store.driveSpeeds(i));
}

function estimateOf(bytes: number | undefined): number | undefined {
  return bytes ? cardEstimate(bytes, destSpeeds(), undefined, store.rules.value.fullVerify) : undefined;
}

/** The running entry's time left, at its recent rate or from its estimate. */
function runningLeft(e: QueueEntry, now: number): number | undefined {
  const l = e.offloadId ? q.live.value[e.offloadId] : undefined;
  return remainingTime(l?.progress, l?.samples ?? [], now, estimateOf(e.item.bytes));
}

/** The time the queue still needs: the running card's time left and every waiting card's; none when any is unknown. */
export function queueTime(now: number): number | undefined {
  const entries = q.queue.value.entries;
  const running = entries.find((e) => e.state === 'running');
  const l = running?.offloadId ? q.live.value[running.offloadId] : undefined;
  const rate = l ? recentRate(l.samples, now) : undefined;
  const parts = [running ? runningLeft(running, now) : 0];
  for (const e of entries) if (e.state === 'waiting') parts.push(waitingEstimate(e.item.bytes ?? 0, estimateOf(e.item.bytes), rate));
  return totalTime(parts);
}

export function QueueList() {
  const state = q.queue.value;
  const running = state.entries.find((e) => e.state === 'running');
  const runningLive = running?.offloadId ? q.live.value[running.offloadId] : undefined;
  const rate = runningLive ? recentRate(runningLive.samples, q.clock.value) : undefined;
  useEffect(() => q.fetchOutcomes(), [state]);
  const finishedAny = state.entries.some((e) => e.state !== 'waiting' && e.state !== 'running');
  return (
    <>
      {state.entries.length > 0 && (
        <ol class="q-off-list q-off-queue" aria-label="Queue">
          {state.entries.map((e, i) => (
            <Entry key={e.item.key} e={e} n={i + 1} runningRate={rate} />
          ))}
        </ol>
      )}
      {finishedAny && (
        <button type="button" class="q-link q-off-small" onClick={() => void q.edit('', 'clear')}>
          Clear the finished ones
        </button>
      )}
      <NotFinished />
    </>
  );
}

function Entry({ e, n, runningRate }: { e: QueueEntry; n: number; runningRate: number | undefined }) {
  const id = e.offloadId ?? undefined;
  const row = q.rowOf(id);
  const outcome = q.outcomeOf(id);
  const liveRec = id ? q.live.value[id] : undefined;
  const p = liveRec?.progress;
  const stopping = !!id && q.stopping.value.has(id);
  const whole = e.item.wholeVolume === true;
  const ackedHere = id ? q.acked.value[id] : undefined;
  const wait = e.state === 'waiting' ? waitingEstimate(e.item.bytes ?? 0, estimateOf(e.item.bytes), runningRate) : undefined;
  const view = entryView(e, row, outcome, ackedHere, { stopping, phase: p?.phase, estimate: wait !== undefined ? durationText(wait) : undefined });
  const roll = e.item.start?.rollPath ?? row?.rollPath ?? '';
  const bytes = e.item.bytes ?? row?.bytes;
  const done = e.state === 'done' || e.state === 'stopped' || e.state === 'failed';
  const open = !!id && q.detailsOpen.value[id] === true;
  const chip = q.camChips.value[e.item.key];
  const report = row?.reports.find((r) => r.toLowerCase().endsWith('.html'));
  const summary = row && (e.state === 'done' || e.state === 'stopped') ? summaryLine(row.speedSummary) : undefined;
  const complete = done ? completeDest(outcome) : undefined;
  return (
    <li class="q-off-source q-off-entry" data-key={e.item.key} data-state={e.state} aria-label={e.item.label}>
      <div class="q-off-row">
        <span class={`q-off-light is-${view.light === 'running' ? 'busy' : view.light === 'off' ? 'off' : view.light === 'ok' ? 'ok' : 'warn'}`} aria-hidden="true" />
        <span class="q-off-num">{n}</span>
        <strong class="q-off-label">{e.item.label}</strong>
        <span class="q-off-muted">
          {sizeText(bytes)}
          {roll && (
            <>
              {' · '}
              <code>{roll}</code>
            </>
          )}
        </span>
        <span class={`q-off-state${view.light === 'warn' ? ' is-warn' : view.light === 'ok' ? ' is-ok' : ''}`}>{view.stateText}</span>
      </div>
      {chip && (
        <div class="q-off-chips">
          <span class="q-off-chip">{chip}</span>
        </div>
      )}
      {e.state === 'running' && <Running id={id} live={liveRec} stopping={stopping} />}
      {e.state === 'waiting' && <QueuedAs e={e} />}
      {row && !view.safe && view.light === 'warn' && (e.state === 'done' || e.state === 'failed') && view.reasons.length > 0 && (
        <ul class="q-off-reasons" aria-label="Why it isn't safe to format yet">
          {(whole ? view.reasons : view.reasons.filter((r) => !r.startsWith('Only a folder'))).map((r) => (
            <li key={r}>{r}</li>
          ))}
        </ul>
      )}
      {(e.state === 'stopped' || (e.state === 'failed' && !row)) && (e.error || row?.error) && <p class="q-off-problem">{e.error || row?.error}</p>}
      {summary && <p class="q-off-muted q-off-small">{summary}</p>}
      <div class="q-off-actions">
        {e.state === 'running' && id && (
          <button type="button" class="q-btn q-btn-small" disabled={stopping} onClick={() => void q.stop(id)}>
            {stopping ? 'Stopping…' : 'Stop'}
          </button>
        )}
        {e.state === 'waiting' && (
          <>
            <button type="button" class="q-btn q-btn-small" aria-label="Move up" onClick={() => void q.edit(e.item.key, 'up')}>
              ↑
            </button>
            <button type="button" class="q-btn q-btn-small" aria-label="Move down" onClick={() => void q.edit(e.item.key, 'down')}>
              ↓
            </button>
          </>
        )}
        {e.state === 'stopped' && id && (
          <button type="button" class="q-btn q-btn-small q-btn-primary" onClick={() => void q.resume(id, e)}>
            Resume
          </button>
        )}
        {done && whole && row && row.verifiedEverywhere > 0 && q.stillMounted(row) && (
          <button type="button" class="q-btn q-btn-small" onClick={() => void q.eject(row)}>
            Eject
          </button>
        )}
        {done && report && (
          <button type="button" class="q-btn q-btn-small" onClick={() => void q.showReport(report)}>
            Report
          </button>
        )}
        {complete && (
          <button type="button" class="q-btn q-btn-small" onClick={() => void q.addToJob(complete, roll)}>
            Add to the job
          </button>
        )}
        {done && id && (
          <button
            type="button"
            class="q-btn q-btn-small"
            aria-expanded={open}
            onClick={() => {
              q.detailsOpen.value = { ...q.detailsOpen.value, [id]: !open };
              if (!open && !outcome && q.outcomes.value[id] !== 'loading') void q.fetchOutcome(id);
            }}
          >
            {open ? 'Hide details' : 'Details'}
          </button>
        )}
        {(e.state === 'waiting' || done) && (
          <button type="button" class="q-btn q-btn-small q-off-push" onClick={() => void q.edit(e.item.key, 'remove')}>
            Remove
          </button>
        )}
      </div>
      {done && open && id && <Details id={id} whole={whole} view={view} copies={copiesOf(e)} />}
    </li>
  );
}

function Running({ id, live, stopping }: { id: string | undefined; live: q.Live | undefined; stopping: boolean }) {
  const p = live?.progress;
  const now = q.clock.value;
  const fraction = p ? fractionDone(p) : 0;
  const entry = q.queue.value.entries.find((e) => e.offloadId === id);
  const left = entry ? runningLeft(entry, now) : undefined;
  const speed = p && live ? speedText(p, live.startedMs, now, live.samples) : '';
  const showSpeed = p && p.phase !== 'no drive' && !stopping;
  return (
    <div class="q-off-progress">
      <div class="q-off-bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fraction * 100)}>
        <span style={{ width: `${(fraction * 100).toFixed(1)}%` }} />
      </div>
      <p class="q-off-muted q-off-small">
        {progressLine(p, fraction)}
        {showSpeed && ` · ${[speed, left !== undefined ? `${durationText(left)} left` : 'measuring the speed…'].filter(Boolean).join(' · ')}`}
      </p>
      {p?.alerts && p.alerts.length > 0 && (
        <ul class="q-off-problems">
          {p.alerts.map((a) => (
            <li key={a}>{a}</li>
          ))}
        </ul>
      )}
    </div>
  );
}

/** The copies the card's own rules asked for: its queue item's, else the rules in force. */
function copiesOf(e: QueueEntry): number {
  const n = e.item.start?.minCopies;
  return typeof n === 'number' && n > 0 ? n : store.rules.value.copies;
}

/** What a waiting card is copied with when the drives or rules on screen changed since it was queued. */
function QueuedAs({ e }: { e: QueueEntry }) {
  const start = e.item.start;
  if (!start) return null;
  const rules = store.rules.value;
  const differs = queuedDifferences(
    {
      dests: start.dests,
      rules: { algorithm: String(start.algorithm ?? ''), fullVerify: start.fullVerify === true, copies: copiesOf(e) },
    },
    { dests: store.drives.value.map((d) => rollFolder(d.path, start.rollPath)), rules: { algorithm: rules.algorithm, fullVerify: rules.fullVerify, copies: rules.copies } },
    sameFolders,
    store.drivesText,
  );
  if (differs.length === 0) return null;
  return (
    <ul class="q-off-queued-as">
      {differs.map((d) => (
        <li key={d}>{d}</li>
      ))}
    </ul>
  );
}

function Details({ id, whole, view, copies }: { id: string; whole: boolean; view: ReturnType<typeof entryView>; copies: number }) {
  const outcome = q.outcomeOf(id);
  const row = q.rowOf(id);
  if (!outcome) return <p class="q-off-muted q-off-small">{q.outcomes.value[id] === 'loading' ? 'Reading the record…' : "There's no record of the result."}</p>;
  const failed = failedFiles(outcome);
  const warnings = groupWarnings(outcome.warnings);
  const ticked = q.acked.value[id] ?? row?.acknowledged ?? false;
  const reasons = whole ? view.reasons : view.reasons.filter((r) => !r.startsWith('Only a folder'));
  return (
    <div class="q-off-details">
      <p>{verifiedLine(outcome, whole)}</p>
      <ul class="q-off-dest-lines">
        {outcome.dests.map((d) => (
          <li key={d.path}>
            {destLine(d)}{' '}
            <button type="button" class="q-link" onClick={() => void revealInFinder(d.path).catch(() => undefined)}>
              Show in the file manager
            </button>
          </li>
        ))}
      </ul>
      {row?.speedSummary.map((l) => (
        <p key={l} class="q-off-muted q-off-small">
          {l}
        </p>
      ))}
      {failed.length > 0 && (
        <details>
          <summary>{failed.length.toLocaleString('en-US')} not verified</summary>
          <ul>
            {failed.map((f) => (
              <li key={f}>{f}</li>
            ))}
          </ul>
        </details>
      )}
      {outcome.cardChanged.length > 0 && <p class="q-off-problem">The card changed while it was copied: {outcome.cardChanged.slice(0, 20).join(', ')}</p>}
      {outcome.notes.length > 0 && (
        <ul>
          {outcome.notes.map((x) => (
            <li key={x}>{x}</li>
          ))}
        </ul>
      )}
      {warnings.length > 0 && (
        <div class="q-off-warnings">
          <ul>
            {warnings.map((w) => (
              <li key={w}>{w}</li>
            ))}
          </ul>
          <label class="q-off-check">
            <input type="checkbox" checked={ticked} onChange={(ev) => void q.acknowledge(id, (ev.target as HTMLInputElement).checked)} /> I've read these
          </label>
        </div>
      )}
      {view.safe ? (
        <p class="q-off-verdict is-ok">
          <strong>Safe to format.</strong> {safeVerdict(copies)}
        </p>
      ) : (
        <div class="q-off-verdict is-warn" role="alert">
          <strong>{whole ? 'Not safe to format yet.' : 'A folder, not a card: verified copies only.'}</strong>
          {reasons.length > 0 && (
            <ul>
              {reasons.map((r) => (
                <li key={r}>{r}</li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}

function NotFinished() {
  const rows = q.notFinished.value;
  if (rows.length === 0) return null;
  return (
    <div class="q-off-notfinished">
      <h4>Not finished</h4>
      <ul class="q-off-list">
        {rows.map((r) => (
          <li key={r.id} class="q-off-row">
            <strong class="q-off-label">{r.volumeName}</strong>
            <code>{r.rollPath ?? ''}</code>
            <span class="q-off-muted">{r.error || r.status}</span>
            <button type="button" class="q-btn q-btn-small q-off-push" onClick={() => void q.resume(r.id)}>
              Resume
            </button>
          </li>
        ))}
      </ul>
    </div>
  );
}
