// The destinations well: each drive or folder copied onto, with its role, its check, its
// measured speeds and its problems, what keeps Copy and verify off, and the setup check.

import { dialog } from '../bridge';
import { IconDrive, IconNetwork } from '../core/Icons';
import { blockingProblems, destinationsHeading, drivesState, meter, paceLine, shortfall, type DeviceCheck } from './drives';
import { sizeText } from './estimates';
import * as q from './queueStore';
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
  const blocking = blockingProblems(dests, checks);
  const short = shortfall(dests, checks, copies);
  const state = drivesState(dests, checks);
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
        <button type="button" class="q-btn q-btn-small q-off-push" onClick={() => void add()}>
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
      {dests.length === 0 && !wellLabel && <p class="q-off-empty">Drag drives here, or drop a folder from the file manager</p>}
      <ul class="q-off-list">
        {dests.map((d, i) => {
          const c = current ? checks[i] : undefined;
          const name = c?.driveName || d.path.split('/').filter(Boolean).pop() || d.path;
          const sp = store.driveSpeeds(i);
          const light = c ? (c.problems.length > 0 ? 'bad' : 'ok') : 'busy';
          return (
            <li key={d.path} class="q-off-dest" aria-label={name}>
              <div class="q-off-row">
                <span class={`q-off-light is-${light}`} aria-hidden="true" />
                <span class="q-off-icon" aria-hidden="true">
                  {c?.volume.network ? <IconNetwork /> : <IconDrive />}
                </span>
                <strong class="q-off-label">{name}</strong>
                <span class="q-off-muted">{c ? [c.volume.fsType, `${sizeText(c.free)} free`].filter(Boolean).join(' · ') : 'Checking…'}</span>
                <select
                  class="q-off-role"
                  aria-label="Role"
                  value={d.role}
                  onChange={(e) => store.setRole(d.path, (e.target as HTMLSelectElement).value as Role)}
                >
                  <option value="master">Master</option>
                  <option value="backup">Backup</option>
                  <option value="shuttle">Shuttle</option>
                </select>
                <button type="button" class="q-btn q-btn-quiet q-btn-small" aria-label={`Remove ${c?.driveName || d.path}`} onClick={() => store.removeDrive(d.path)}>
                  ×
                </button>
              </div>
              <div class="q-off-into">
                Into <code>{d.path}</code>
                <button type="button" class="q-link" onClick={() => void change(d.path)}>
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
      {dests.length > 0 && current && blocking.length > 0 && (
        <ul class="q-off-problems" role="alert">
          {blocking.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      )}
      {short && <p class="q-off-warn-line">{short}</p>}
      {state && !q.queue.value.running && q.wouldGo.value > 0 && state !== 'Checking the drives…' && (
        <p class="q-off-state-line">Copy and verify is off. {state}</p>
      )}
      {results && <SetupResults results={results} />}
    </section>
  );
}

function SetupResults({ results }: { results: DeviceCheck[] }) {
  const pace = paceLine(results);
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
        {results.map((r) => (
          <li key={`${r.kind}:${r.path}`} class="q-off-result">
            <div class="q-off-row">
              <span class={`q-off-light is-${r.tone === 'ok' ? 'ok' : r.tone === 'bad' ? 'bad' : 'warn'}`} aria-hidden="true" />
              <strong>{r.name}</strong>
              <span class="q-off-muted">{r.kind}</span>
            </div>
            <div class="q-off-meters">
              <Meter label="Reads" mbS={r.readMbS} />
              <Meter label="Writes" mbS={r.writeMbS} />
              <Meter label="Reads back" mbS={r.readBackMbS} />
            </div>
            <p>{r.verdict}</p>
            {r.linkNote && <p class="q-off-problem">{r.linkNote}</p>}
            {r.advice && <p class="q-off-note">{r.advice}</p>}
          </li>
        ))}
      </ul>
      {pace && <p class="q-off-pace">{pace}</p>}
    </section>
  );
}
