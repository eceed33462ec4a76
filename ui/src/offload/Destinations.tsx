// The destinations well: each drive or folder copied onto, with its role, its check, its
// measured speeds and its problems, what keeps Copy and verify off, and the setup check.

import { dialog } from '../bridge';
import { IconDrive, IconNetwork } from '../core/Icons';
import { destinationsHeading, meter, offLine, paceLine, setupVerdict, shortfall, trimSeparators, type DeviceCheck } from './drives';
import { sizeText } from './estimates';
import * as q from './queueStore';
import { entryDests } from './queueState';
import type { Role } from './settings';
import type { Lifted } from './Shelf';
import * as store from './store';
import './offload.css';
import './destinations.css';

function Meter({ label, mbS }: { label: string; mbS: number | undefined | null }) {
  if (typeof mbS !== 'number') return null;
  const m = meter(mbS);
  return (
    <span class={`q-off-meter is-${m.pace}`}>
      <span class="q-off-meter-label">{label}</span>
      <span class="q-off-meter-bar">
        <span style={{ width: `${m.width}%` }} />
      </span>
      <span class="q-off-meter-value">{Math.round(mbS)} MB/s</span>
    </span>
  );
}

export function Destinations({ lifted, over }: { lifted: Lifted | null; over: boolean }) {
  const dests = store.drives.value;
  const checks = store.checks.value;
  const copies = store.rules.value.copies;
  const current = store.current.value;
  const short = shortfall(dests, checks, copies);
  const off = offLine(dests, checks);
  // While cards are copied the drives stay as they are: every queued card goes where it was queued for.
  const copying = q.queue.value.running;
  const running = store.setupRunning.value;
  const results = store.setupResults.value;
  const wellLabel = lifted ? (lifted.row.looksLikeCard ? 'Cards are copied from, not to' : 'Drop to copy onto this drive') : null;
  const add = async () => {
    const path = await dialog.open({ directory: true, title: 'Choose a folder on a drive to copy cards into' }).catch(() => null);
    if (path) store.addDrive(path);
  };
  const change = async (path: string) => {
    const next = await dialog.open({ directory: true, title: 'Choose the folder to copy cards into', defaultPath: path }).catch(() => null);
    if (next) store.changeFolder(path, next);
  };
  return (
    <section class={`q-off-well${over ? ' is-over' : ''}`} data-well="dests" aria-labelledby="q-off-dests-title">
      <div class="q-off-well-head">
        <h3 id="q-off-dests-title">
          Destinations <span class="q-off-muted">{destinationsHeading(dests, checks, copies)}</span>
        </h3>
        <button type="button" class="q-btn q-btn-small q-off-push" disabled={copying} onClick={() => void add()}>
          Add a drive or folder…
        </button>
        <button
          type="button"
          class="q-btn q-btn-small"
          disabled={running || (store.sources.value.length === 0 && dests.length === 0)}
          onClick={() => void store.runSetupCheck()}
        >
          {running ? 'Checking…' : results ? 'Check again' : 'Check my setup'}
        </button>
      </div>
      {wellLabel && <p class="q-off-drop">{wellLabel}</p>}
      {copying && <WritingNow />}
      {dests.length === 0 && !wellLabel && <p class="q-off-empty">Drag drives here, or drop a folder from the file manager</p>}
      <ul class="q-off-list">
        {dests.map((d, i) => {
          const c = current ? checks[i] : undefined;
          const name = c?.driveName || d.path.split('/').filter(Boolean).pop() || d.path;
          const sp = store.driveSpeeds(i);
          const free = store.freeSpaceOf(d.path, c?.free);
          const light = c ? (c.problems.length > 0 ? 'bad' : 'ok') : 'busy';
          return (
            <li key={d.path} class="q-off-dest" aria-label={name}>
              <div class="q-off-row">
                <span class={`q-off-light is-${light}`} aria-hidden="true" />
                <span class="q-off-icon" aria-hidden="true">
                  {c?.volume.network ? <IconNetwork /> : <IconDrive />}
                </span>
                <strong class="q-off-label">{name}</strong>
                <span class="q-off-muted">{c ? [c.volume.fsType, `${sizeText(free)} free`].filter(Boolean).join(' · ') : 'Checking…'}</span>
                <select
                  class="q-off-role"
                  aria-label="Role"
                  value={d.role}
                  disabled={copying}
                  onChange={(e) => store.setRole(d.path, (e.target as HTMLSelectElement).value as Role)}
                >
                  <option value="master">Master</option>
                  <option value="backup">Backup</option>
                  <option value="shuttle">Shuttle</option>
                </select>
                <button
                  type="button"
                  class="q-btn q-btn-quiet q-btn-small"
                  aria-label={`Remove ${c?.driveName || d.path}`}
                  disabled={copying}
                  onClick={() => store.removeDrive(d.path)}
                >
                  ×
                </button>
              </div>
              <div class="q-off-into">
                Into <code>{d.path}</code>
                <button type="button" class="q-link" disabled={copying} onClick={() => void change(d.path)}>
                  Change folder…
                </button>
              </div>
              {(sp.writeMbS !== undefined || sp.readBackMbS !== undefined) && (
                <div class="q-off-meters">
                  <Meter label="Writes" mbS={sp.writeMbS} />
                  <Meter label="Reads back" mbS={sp.readBackMbS} />
                  {sp.age && <span class="q-off-muted q-off-small">{sp.age}</span>}
                </div>
              )}
              {c?.problems.map((p) => (
                <p key={p} class="q-off-problem" role="alert">
                  {p}
                </p>
              ))}
              {c?.notes.map((n) => (
                <p key={n} class="q-off-note">
                  {n}
                </p>
              ))}
            </li>
          );
        })}
      </ul>
      {short && <p class="q-off-warn-line">{short}</p>}
      {off && !copying && q.wouldGo.value > 0 && <p class="q-off-state-line">{off}</p>}
      {copying && (
        <p class="q-off-muted q-off-small">
          While cards are copied, the drives and settings stay as they are: each card in the queue goes to the drives, and with the rules, it was queued with.
        </p>
      )}
      {results && <SetupResults results={results} />}
    </section>
  );
}

/** The drives the card copying now is written to, as the queue entry has them. */
function WritingNow() {
  const running = q.queue.value.entries.find((e) => e.state === 'running');
  if (!running) return null;
  const dests = entryDests(running);
  if (dests.length === 0) return null;
  const chosen = store.drives.value.map((d) => d.path);
  const elsewhere = dests.filter((d) => !chosen.some((c) => store.isOrUnder(d, c)));
  return (
    <div class={`q-off-writing${elsewhere.length > 0 ? ' is-warn' : ''}`} aria-label="Being written now">
      <strong>Writing {running.item.label} to</strong>
      <ul>
        {dests.map((d) => (
          <li key={d}>
            {store.driveNameOf(d)} <code>{d}</code>
            {elsewhere.includes(d) && <span class="q-off-muted"> (not under Destinations)</span>}
          </li>
        ))}
      </ul>
    </div>
  );
}

function SetupResults({ results }: { results: DeviceCheck[] }) {
  const pace = paceLine(results);
  // A fast drive that the destination checks refuse is not "Fine.".
  const problemsOf = (r: DeviceCheck) => {
    const i = store.drives.value.findIndex((d) => trimSeparators(d.path) === trimSeparators(r.path));
    return i >= 0 && store.current.value ? (store.checks.value[i]?.problems ?? []) : [];
  };
  return (
    <section class="q-off-setup" aria-labelledby="q-off-setup-title">
      <div class="q-off-well-head">
        <h3 id="q-off-setup-title">Setup check</h3>
        <button type="button" class="q-btn q-btn-quiet q-btn-small q-off-push" aria-label="Hide the setup check" onClick={() => (store.setupResults.value = null)}>
          ×
        </button>
      </div>
      <p class="q-off-muted q-off-small">Each card read for a few seconds (never written to). Each drive given a test file, read back and deleted.</p>
      <ul class="q-off-list">
        {results.map((r) => {
          const { verdict, tone } = setupVerdict(r, problemsOf(r));
          return (
          <li key={`${r.kind}:${r.path}`} class="q-off-result">
            <div class="q-off-row">
              <span class={`q-off-light is-${tone === 'ok' ? 'ok' : tone === 'bad' ? 'bad' : 'warn'}`} aria-hidden="true" />
              <strong>{r.name}</strong>
              <span class="q-off-muted">{r.kind}</span>
            </div>
            <div class="q-off-meters">
              <Meter label="Reads" mbS={r.readMbS} />
              <Meter label="Writes" mbS={r.writeMbS} />
              <Meter label="Reads back" mbS={r.readBackMbS} />
            </div>
            <p>{verdict}</p>
            {r.linkNote && <p class="q-off-problem">{r.linkNote}</p>}
            {r.advice && <p class="q-off-note">{r.advice}</p>}
          </li>
          );
        })}
      </ul>
      {pace && <p class="q-off-pace">{pace}</p>}
    </section>
  );
}
