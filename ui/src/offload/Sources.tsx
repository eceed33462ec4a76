// The sources well: the queue's entries, then each card or folder to copy with its check, its
// camera, its Field match, its roll name or clone folder, and the choosers naming needs.

import { dialog } from '../bridge';
import { offloadCards } from '../core/handoff';
import { IconFolder, IconMemoryCard } from '../core/Icons';
import { cameraLine, earlierOffload } from './cards';
import { cardEstimate, clockText, durationText, sizeText, totalTime } from './estimates';
import { QueueList, queueTime } from './Queue';
import * as q from './queueStore';
import type { Lifted } from './Shelf';
import * as store from './store';
import type { SourceEntry } from './store';
import './offload.css';
import './sources.css';

function sourceEstimate(s: SourceEntry): number | undefined {
  if (!s.check) return undefined;
  const dests = store.drives.value.map((_, i) => store.driveSpeeds(i));
  return cardEstimate(s.check.identity.bytes, dests, store.cardSpeed(s), store.rules.value.fullVerify);
}

export function Sources({ lifted, over }: { lifted: Lifted | null; over: boolean }) {
  const list = store.sources.value;
  // Sources already in the queue are counted with the queue, never twice.
  const checked = list.filter((s) => s.check && !s.error && !q.queuedFingerprints.value.has(s.check.identity.fingerprint));
  const bytes = store.bytesToCopy.value;
  const pending = q.queue.value.entries.some((e) => e.state === 'waiting' || e.state === 'running');
  const somethingToCopy = checked.length > 0 || pending;
  const total = somethingToCopy ? totalTime([queueTime(q.clock.value), ...checked.map(sourceEstimate)]) : undefined;
  const wellLabel = lifted ? (lifted.row.looksLikeCard ? 'Drop to copy this card' : 'Drop to find the cards on this drive') : null;
  const addFolder = async () => {
    const path = await dialog.open({ directory: true, title: 'Choose a card, or a folder of cards (a shooter\'s drive)' }).catch(() => null);
    if (path) void store.searchFolder(path);
  };
  return (
    <section class={`q-off-well${over ? ' is-over' : ''}`} data-well="sources" aria-labelledby="q-off-sources-title">
      <div class="q-off-well-head">
        <h3 id="q-off-sources-title">Sources</h3>
        {somethingToCopy && (
          <span class="q-off-muted">
            {sizeText(bytes)} to copy{total !== undefined && ` · ${durationText(total)}`}
          </span>
        )}
        {total !== undefined && somethingToCopy && <span class="q-off-muted">Finishes around {clockText(q.clock.value + total * 1000)}</span>}
        <button type="button" class="q-btn q-btn-small q-off-push" onClick={() => void addFolder()}>
          Add a card or folder…
        </button>
      </div>
      {somethingToCopy && store.drives.value.length > 0 && total === undefined && (
        <p class="q-off-muted q-off-small">The time shows once the drives have been measured (Check my setup) or the first card has copied for a minute.</p>
      )}
      {wellLabel && <p class="q-off-drop">{wellLabel}</p>}
      {q.queue.value.running && (
        <label class="q-off-check">
          <input type="checkbox" checked={q.joinByThemselves.value} onChange={(e) => (q.joinByThemselves.value = (e.target as HTMLInputElement).checked)} /> Cards plugged in
          while copying join the queue by themselves
        </label>
      )}
      <QueueList />
      {list.length === 0 && q.queue.value.entries.length === 0 && !wellLabel && <p class="q-off-empty">Plug a card in, drag one here, or drop a folder from the file manager</p>}
      <ul class="q-off-list">
        {list.map((s) => (
          <SourceItem key={s.key} s={s} />
        ))}
      </ul>
    </section>
  );
}

function dateText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

function SourceItem({ s }: { s: SourceEntry }) {
  const problems = store.sourceProblems(s);
  const conv = store.rules.value.convention;
  const fieldChip = s.field ? offloadCards.value?.chip(s.field) : null;
  const reuse = store.reusing(s);
  const fieldNotes = s.field ? (offloadCards.value?.notes(s.field, reuse) ?? []) : [];
  const id = s.check?.identity;
  const reading = s.reading || s.camReading;
  const light = problems.length > 0 ? 'bad' : reading ? 'busy' : 'ok';
  const estimate = sourceEstimate(s);
  const running = q.queue.value.running;
  // A card waiting or copying in the queue is one entry: it can't be queued a second time.
  const inQueue = !!s.check && q.queuedFingerprints.value.has(s.check.identity.fingerprint);
  const joining = running && q.joinByThemselves.value && !inQueue;
  const state =
    problems.length > 0
      ? 'Needs attention'
      : reading
        ? ''
        : inQueue
          ? 'Already in the queue'
          : running
            ? joining
              ? 'Joining the queue'
              : 'Ready'
            : estimate !== undefined
              ? `Ready · ${durationText(estimate)}`
              : 'Ready';
  const offerAdd = problems.length === 0 && !inQueue && (!running || !q.joinByThemselves.value);
  const earlier = s.check ? earlierOffload(s.check.previous, s.check.wholeVolume) : undefined;
  const named = store.names.value.get(s.key);
  const roll = s.check && (s.clone || reuse || named?.ok) ? store.rollPathOf(s) : '';
  const choosers = s.check && !s.clone && !reuse;
  const wantsCamera = conv.template.includes('{camera') || conv.codes.cameras.length > 0;
  const wantsOperator = conv.template.includes('{operator');
  let shot = '';
  if (id?.firstS) {
    shot = ` · shot ${dateText(id.firstS)}`;
    if (id.lastS && dateText(id.lastS) !== dateText(id.firstS)) shot += ` to ${dateText(id.lastS)}`;
  }
  return (
    <li class="q-off-source" data-key={s.key} aria-label={s.label}>
      <div class="q-off-row">
        <span class={`q-off-light is-${light}`} aria-hidden="true" />
        <span class="q-off-icon" aria-hidden="true">
          {s.kind === 'card' ? <IconMemoryCard /> : <IconFolder />}
        </span>
        <strong class="q-off-label">{s.label}</strong>
        <span class="q-off-muted">{id ? `${id.files.toLocaleString('en-US')} file${id.files === 1 ? '' : 's'} · ${sizeText(id.bytes)}${shot}` : s.reading ? 'Reading the card…' : ''}</span>
        <span class={`q-off-state${problems.length > 0 ? ' is-bad' : ''}`}>{state}</span>
      </div>
      <div class="q-off-chips">
        {s.cam && <span class="q-off-chip">{cameraLine(s.cam)}</span>}
        {fieldChip && (
          <span class={`q-off-chip${fieldChip.warn ? ' is-field-warn' : ''}`} title={fieldChip.tip}>
            {fieldChip.text}
          </span>
        )}
        {s.check?.identity.structures.map((x) => (
          <span key={x} class="q-off-chip">
            {x}
          </span>
        ))}
        {roll && (
          <span class="q-off-chip is-roll">
            {s.clone ? 'Clone into' : 'Roll'} <code>{roll}</code>
          </span>
        )}
      </div>
      {s.protection?.note && <p class="q-off-note">{s.protection.note}</p>}
      {s.protection?.readOnly && <p class="q-off-note">Mounted read-only.</p>}
      {s.camError && <p class="q-off-note">The camera couldn't be read: {s.camError}</p>}
      {s.check?.linkNote && <p class="q-off-problem">The card reader: {s.check.linkNote}</p>}
      {earlier && (
        <p class={`q-off-earlier is-${earlier.tone}`}>
          {earlier.text}
          {earlier.reuse && (
            <label class="q-off-check">
              <input type="checkbox" checked={reuse} onChange={(e) => store.setReuse(s.key, (e.target as HTMLInputElement).checked)} /> into the same roll
              folders
            </label>
          )}
        </p>
      )}
      {earlier?.reuse && <ReuseDrives s={s} reuse={reuse} />}
      {choosers && (wantsCamera || wantsOperator) && (
        <div class="q-off-choosers">
          {wantsCamera && <CameraChooser s={s} />}
          {wantsOperator && <OperatorChooser s={s} />}
        </div>
      )}
      {fieldNotes.length > 0 && (
        <ul class="q-off-field-notes">
          {fieldNotes.map((n) => (
            <li key={n}>{n}</li>
          ))}
        </ul>
      )}
      {problems.length > 0 && (
        <ul class="q-off-problems" role="alert">
          {problems.map((p) => (
            <li key={p}>{p}</li>
          ))}
        </ul>
      )}
      <div class="q-off-actions">
        <div class="q-off-switch" role="group" aria-label="How to copy it">
          <button type="button" aria-pressed={!s.clone} onClick={() => store.setClone(s.key, false)}>
            Named roll
          </button>
          <button type="button" aria-pressed={s.clone} onClick={() => store.setClone(s.key, true)}>
            Exact clone
          </button>
        </div>
        {offerAdd && (
          <button type="button" class="q-btn q-btn-small q-off-push" disabled={!q.isReady(s)} onClick={() => void q.queueSources([s], false)}>
            Add to the queue
          </button>
        )}
        <button type="button" class={`q-btn q-btn-small${offerAdd ? '' : ' q-off-push'}`} onClick={() => store.removeSource(s.key)}>
          Remove
        </button>
      </div>
    </li>
  );
}

// Which drives a reused roll goes to, so the screen never shows one set of drives and copies to
// another: the earlier roll's folders, and whether they are the drives under Destinations.
function ReuseDrives({ s, reuse }: { s: SourceEntry; reuse: boolean }) {
  const folders = store.reuseFolders(s) ?? [];
  if (folders.length === 0) return null;
  const matches = store.reuseMatchesDrives(s);
  const earlier = store.drivesText(folders);
  const chosen = store.drives.value.map((d) => d.path);
  const onScreen = chosen.length > 0 ? store.drivesText(chosen) : 'none yet';
  if (matches)
    return <p class="q-off-muted q-off-small">{reuse ? `Goes into the earlier roll's folders on ${earlier}, the drives under Destinations.` : `Ticked, it goes into the earlier roll's folders on ${earlier}.`}</p>;
  return (
    <p class={reuse ? 'q-off-problem' : 'q-off-note'}>
      {reuse
        ? `Goes into the earlier roll's folders on ${earlier}, not to the drives under Destinations (${onScreen}). Untick it to copy the card as a new roll to those.`
        : `The earlier roll is on ${earlier}, not on the drives under Destinations (${onScreen}), so the card is copied as a new roll to those. Ticked, it goes to ${earlier} instead.`}
    </p>
  );
}

// A code chosen from the production's table, or typed when it has none; empty means not chosen.
function CodeChooser(props: { label: string; value: string; empty: string; placeholder: string; options: { code: string; text: string }[]; onChoose: (code: string) => void }) {
  const pick = (e: Event) => props.onChoose((e.target as HTMLInputElement | HTMLSelectElement).value);
  return (
    <label class="q-off-field">
      {props.label}
      {props.options.length === 0 ? (
        <input type="text" value={props.value} placeholder={props.placeholder} onChange={pick} />
      ) : (
        <select value={props.value} onChange={pick}>
          <option value="">{props.empty}</option>
          {props.options.map((o) => (
            <option key={o.code} value={o.code}>
              {o.text}
            </option>
          ))}
        </select>
      )}
    </label>
  );
}

function CameraChooser({ s }: { s: SourceEntry }) {
  const cams = store.rules.value.convention.codes.cameras;
  const found = s.cam?.serial ? store.serials.value[s.cam.serial] : undefined;
  return (
    <CodeChooser
      label="Camera"
      value={s.chosen.camera ?? ''}
      empty={found ? `${found} (serial ${s.cam?.serial})` : s.field?.camera ? `${s.field.camera} (from Field)` : 'Not chosen'}
      placeholder={s.field?.camera ?? 'e.g. A'}
      options={cams.map((c) => ({ code: c.code, text: c.model ? `${c.code} · ${c.model}` : c.code }))}
      onChoose={(code) => store.choose(s.key, 'camera', code)}
    />
  );
}

function OperatorChooser({ s }: { s: SourceEntry }) {
  const ops = store.rules.value.convention.codes.operators;
  const fromField = s.field?.operator ?? s.field?.operatorName;
  return (
    <CodeChooser
      label="Operator"
      value={s.chosen.operator ?? ''}
      empty={fromField ? `${fromField} (from Field)` : s.owner ? `${s.owner} (whose drive it is)` : 'Not chosen'}
      placeholder={fromField ?? 'initials'}
      options={ops.map((o) => ({ code: o.code, text: `${o.code} · ${o.name ?? ''}` }))}
      onChoose={(code) => store.choose(s.key, 'operator', code)}
    />
  );
}
