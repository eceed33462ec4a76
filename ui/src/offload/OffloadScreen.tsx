// The Offload screen: the shelf of what is plugged in, the sources with their card checks and
// roll names, the destinations with their drive checks, the setup check, the settings panel
// and the guide. It shows the program's answers as they are and never invents a figure.

import { useEffect, useRef, useState } from 'preact/hooks';
import { offloadCards } from '../core/handoff';
import { app, dialog } from '../bridge';
import { on, type DragDrop } from '../bridge/events';
import { cameraLine, earlierOffload } from './cards';
import { blockingProblems, destinationsHeading, drivesState, meter, paceLine, shortfall, type DeviceCheck } from './drives';
import { cardEstimate, clockText, durationText, sizeText, totalTime } from './estimates';
import { checkConvention } from './naming';
import { ALGORITHMS, FOLDER_PATTERNS, copiesLabel, type Algorithm, type Role } from './settings';
import { QueueList } from './Queue';
import * as q from './queueStore';
import * as store from './store';
import type { SourceEntry, VolumeRow } from './store';
import './offload.css';

const ALGORITHM_NAMES: Record<Algorithm, string> = {
  xxh64: 'xxHash64 (fast, the usual choice)',
  xxh128: 'xxHash128',
  md5: 'MD5 (slower; some post houses ask for it)',
  sha1: 'SHA-1 (slower)',
};

type Lifted = { row: VolumeRow; x: number; y: number; over: 'sources' | 'dests' | null };
type Well = 'sources' | 'dests';

/** The well under a point given in device pixels: the destinations well, else the sources. */
function dropWell(d: DragDrop): Well {
  const scale = window.devicePixelRatio || 1;
  return wellAt(d.x / scale, d.y / scale) === 'dests' ? 'dests' : 'sources';
}

export function OffloadScreen({ onClose }: { onClose: () => void }) {
  const [showSettings, setShowSettings] = useState(false);
  const [version, setVersion] = useState('');
  const [lifted, setLifted] = useState<Lifted | null>(null);
  const [dropOver, setDropOver] = useState<Well | null>(null);
  const root = useRef<HTMLDivElement>(null);

  // Folders dropped on the window land on the well under the drop point: the destinations take
  // them as drives, anywhere else they are searched for cards.
  useEffect(() => {
    let stop: (() => void) | undefined;
    let closed = false;
    void on('drag-drop', (d) => {
      if (d.kind === 'over') return setDropOver(dropWell(d));
      setDropOver(null);
      if (d.kind !== 'drop') return;
      const well = dropWell(d);
      for (const path of d.paths) {
        if (well === 'dests') store.addDrive(path);
        else void store.searchFolder(path);
      }
    }).then((s) => (closed ? s() : (stop = s)));
    return () => {
      closed = true;
      stop?.();
    };
  }, []);

  useEffect(() => {
    let stopQueue: (() => void) | undefined;
    let closed = false;
    void store.open().then(() => q.openQueue()).then((stop) => (closed ? stop() : (stopQueue = stop)));
    const timer = setInterval(() => void store.pollVolumes(), 3000);
    app
      .info()
      .then((i) => setVersion(i.version))
      .catch(() => undefined);
    root.current?.focus();
    return () => {
      closed = true;
      clearInterval(timer);
      stopQueue?.();
    };
  }, []);

  // Cards that become ready while the queue runs join it by themselves.
  const readyKey = q.readySources.value.map((s) => s.key).join(' ');
  useEffect(() => {
    q.joinRunning();
  }, [readyKey, q.queue.value.running, q.joinByThemselves.value, store.checks.value]);

  // The drives are checked again whenever the volumes plugged in change.
  const volumeKey = store.volumes.value.map((v) => v.path).join('\n');
  useEffect(() => {
    void store.checkDrives();
  }, [volumeKey]);

  const rules = store.rules.value;
  const advice = checkConvention(rules.convention);
  const Cards = offloadCards.value;

  return (
    <div class="q-scrim q-off-scrim">
      <div
        class="q-off"
        role="dialog"
        aria-modal="true"
        aria-labelledby="q-off-title"
        tabIndex={-1}
        ref={root}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            e.stopPropagation();
            if (store.findPanel.value) store.findPanel.value = null;
            else onClose();
          }
        }}
      >
        <header class="q-panel-head q-off-head">
          <h2 id="q-off-title">Offload</h2>
          <CopyButton />
          {Cards && <Cards.Button />}
          <button type="button" class="q-btn" aria-pressed={showSettings} onClick={() => setShowSettings(!showSettings)}>
            Settings
          </button>
          <button type="button" class="q-btn" title={q.queue.value.running ? 'Close: the queue keeps copying in the background' : 'Close'} onClick={onClose}>
            Close
          </button>
        </header>
        {store.message.value && (
          <p class={`q-off-message q-off-${store.message.value.tone}`} role="status">
            {store.message.value.text}
            <button type="button" class="q-btn q-btn-quiet q-btn-small" aria-label="Dismiss" onClick={() => (store.message.value = null)}>
              ×
            </button>
          </p>
        )}
        <p class="q-off-muted q-off-small q-off-intro">
          Each card is copied to every drive at once, read back from each drive and compared, with an ASC MHL record. Cards are never written to or formatted.
        </p>
        {q.log.value.length > 0 && (
          <ul class="q-off-log" aria-label="Activity">
            {q.log.value.slice(-3).map((l, i) => (
              <li key={i} class={l.warn ? 'is-warn' : ''}>
                {l.text}
              </li>
            ))}
          </ul>
        )}
        {Cards && <Cards.Board />}
        {showSettings && <SettingsPanel onClose={() => setShowSettings(false)} />}
        <Shelf lifted={lifted} setLifted={setLifted} />
        <div class="q-off-halves">
          <Sources lifted={lifted} over={lifted?.over === 'sources' || dropOver === 'sources'} />
          <Destinations lifted={lifted} over={lifted?.over === 'dests' || dropOver === 'dests'} />
        </div>
        {store.findPanel.value && <FindPanel />}
        <Guide />
        <footer class="q-off-foot">
          <span>Quenwick {version}</span>
          <span>
            Names from {rules.description} {rules.convention.template}
            {advice.length > 0 && ` · ${advice.join('; ')}`}
          </span>
        </footer>
      </div>
    </div>
  );
}

// The header's "Copy and verify", or "Pause after this card" while the queue runs.
function CopyButton() {
  const queue = q.queue.value;
  if (queue.running)
    return (
      <button type="button" class="q-btn q-off-push" aria-pressed={queue.pauseAfter} onClick={() => void q.pauseAfter(!queue.pauseAfter)}>
        {queue.pauseAfter ? 'Pausing after this card…' : 'Pause after this card'}
      </button>
    );
  const count = q.wouldGo.value;
  const blocking = blockingProblems(store.drives.value, store.checks.value);
  const title = count === 0 ? 'Add a card or folder to copy.' : drivesState(store.drives.value, store.checks.value) || undefined;
  return (
    <button type="button" class="q-btn q-btn-primary q-off-push" disabled={count === 0 || blocking.length > 0} title={title} onClick={() => void q.copyAndVerify()}>
      Copy and verify{count > 1 ? ` ${count}` : ''}
    </button>
  );
}

// ---- The shelf -----------------------------------------------------------------------------

function wellAt(x: number, y: number): 'sources' | 'dests' | null {
  const el = document.elementFromPoint(x, y)?.closest('[data-well]');
  return (el?.getAttribute('data-well') as 'sources' | 'dests' | undefined) ?? null;
}

function tileActions(row: VolumeRow) {
  if (row.looksLikeCard) return { source: () => void store.addSource(row.path, 'card'), dest: () => store.addDrive(row.path) };
  return { source: () => void store.searchFolder(row.path), dest: () => store.addDrive(row.path) };
}

function Shelf({ lifted, setLifted }: { lifted: Lifted | null; setLifted: (l: Lifted | null) => void }) {
  const rows = store.volumes.value.filter((v) => !v.system && !v.volume.network);
  const sourcePaths = [
    ...store.sources.value.flatMap((s) => [s.path, s.given]),
    ...q.queue.value.entries.filter((e) => e.state === 'waiting' || e.state === 'running').flatMap((e) => (e.item.start ? [e.item.start.source] : [])),
  ];
  const destPaths = store.drives.value.map((d) => d.path);
  return (
    <section class="q-off-shelf" aria-labelledby="q-off-shelf-title">
      <div class="q-off-shelf-head">
        <h3 id="q-off-shelf-title">Plugged in</h3>
        <span class="q-off-muted">Drag a card or drive onto Sources or Destinations</span>
      </div>
      {rows.length === 0 ? (
        <p class="q-off-muted">
          Put a card in a reader. Cards and drives appear here as this computer sees them (network shares aren't offered: a copy there can't count as
          one of the separate drives; Add a drive… still takes one).
        </p>
      ) : (
        <ul class="q-off-tiles">
          {rows.map((row) => {
            const isSource = sourcePaths.includes(row.path);
            const isDest = destPaths.some((d) => d === row.path || d.startsWith(`${row.path}/`));
            const act = tileActions(row);
            const kindWord = row.looksLikeCard ? 'card' : 'drive';
            return (
              <li
                key={row.path}
                class={`q-off-tile ${row.looksLikeCard ? 'is-card' : 'is-drive'}${lifted?.row.path === row.path ? ' is-lifted' : ''}`}
                title="Drag onto Sources or Destinations"
                data-path={row.path}
                onPointerDown={(e) => {
                  if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
                  const start = { x: e.clientX, y: e.clientY };
                  let up = false;
                  const move = (m: PointerEvent) => {
                    if (Math.hypot(m.clientX - start.x, m.clientY - start.y) < 5) return;
                    setLifted({ row, x: m.clientX, y: m.clientY, over: wellAt(m.clientX, m.clientY) });
                  };
                  const end = (u: PointerEvent) => {
                    if (up) return;
                    up = true;
                    window.removeEventListener('pointermove', move);
                    window.removeEventListener('pointerup', end);
                    const moved = Math.hypot(u.clientX - start.x, u.clientY - start.y) >= 5;
                    setLifted(null);
                    if (!moved) return;
                    const well = wellAt(u.clientX, u.clientY);
                    if (well === 'sources') act.source();
                    else if (well === 'dests') act.dest();
                  };
                  window.addEventListener('pointermove', move);
                  window.addEventListener('pointerup', end);
                }}
              >
                <span class="q-off-tile-icon" aria-hidden="true">
                  {row.looksLikeCard ? <CardIcon /> : <DriveIcon />}
                </span>
                <span class="q-off-tile-text">
                  <strong>{row.name}</strong>
                  <span class="q-off-muted">{[kindWord, row.volume.fsType, `${sizeText(row.free)} free`].filter(Boolean).join(' · ')}</span>
                </span>
                <span class="q-off-tile-actions">
                  {isSource ? (
                    <span class="q-off-badge">Source</span>
                  ) : isDest ? (
                    <span class="q-off-badge">Destination</span>
                  ) : (
                    <>
                      <button
                        type="button"
                        class="q-btn q-btn-small"
                        title={row.looksLikeCard ? 'Copy this card' : 'Find the card folders on this drive'}
                        onClick={act.source}
                      >
                        Source
                      </button>
                      {!row.looksLikeCard && (
                        <button type="button" class="q-btn q-btn-small" title="Copy cards onto this drive" onClick={act.dest}>
                          Destination
                        </button>
                      )}
                    </>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

// ---- Sources -------------------------------------------------------------------------------

function sourceEstimate(s: SourceEntry): number | undefined {
  if (!s.check) return undefined;
  const dests = store.drives.value.map((_, i) => store.driveSpeeds(i));
  return cardEstimate(s.check.identity.bytes, dests, store.cardSpeed(s), store.rules.value.fullVerify);
}

function Sources({ lifted, over }: { lifted: Lifted | null; over: boolean }) {
  const list = store.sources.value;
  const checked = list.filter((s) => s.check && !s.error);
  const bytes = store.bytesToCopy.value;
  const total = checked.length > 0 ? totalTime(checked.map(sourceEstimate)) : undefined;
  const wellLabel = lifted ? (lifted.row.looksLikeCard ? 'Drop to copy this card' : 'Drop to find the cards on this drive') : null;
  const addFolder = async () => {
    const path = await dialog.open({ directory: true, title: 'Choose a card, or a folder of cards (a shooter\'s drive)' }).catch(() => null);
    if (path) void store.searchFolder(path);
  };
  return (
    <section class={`q-off-well${over ? ' is-over' : ''}`} data-well="sources" aria-labelledby="q-off-sources-title">
      <div class="q-off-well-head">
        <h3 id="q-off-sources-title">Sources</h3>
        {checked.length > 0 && (
          <span class="q-off-muted">
            {sizeText(bytes)} to copy{total !== undefined && ` · ${durationText(total)}`}
          </span>
        )}
        {total !== undefined && checked.length > 0 && <span class="q-off-muted">Finishes around {clockText(Date.now() + total * 1000)}</span>}
        <button type="button" class="q-btn q-btn-small q-off-push" onClick={() => void addFolder()}>
          Add a card or folder…
        </button>
      </div>
      {checked.length > 0 && store.drives.value.length > 0 && total === undefined && (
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
  const fieldNotes = s.field ? (offloadCards.value?.notes(s.field, s.reuse) ?? []) : [];
  const id = s.check?.identity;
  const light = problems.length > 0 ? 'bad' : s.reading ? 'busy' : 'ok';
  const estimate = sourceEstimate(s);
  const running = q.queue.value.running;
  const inQueue = !!s.check && q.queuedFingerprints.value.has(s.check.identity.fingerprint);
  const joining = running && q.joinByThemselves.value && !inQueue;
  const state =
    problems.length > 0
      ? 'Needs attention'
      : s.reading
        ? ''
        : running
          ? joining
            ? 'Joining the queue'
            : inQueue
              ? 'Already in the queue'
              : 'Ready'
          : estimate !== undefined
            ? `Ready · ${durationText(estimate)}`
            : 'Ready';
  const offerAdd = problems.length === 0 && (!running || !q.joinByThemselves.value || inQueue);
  const earlier = s.check ? earlierOffload(s.check.previous, s.check.wholeVolume) : undefined;
  const named = store.names.value.get(s.key);
  const roll = s.check && (s.clone || s.reuse || named?.ok) ? store.rollPathOf(s) : '';
  const choosers = s.check && !s.clone && !s.reuse;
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
          {s.kind === 'card' ? <CardIcon /> : <FolderIcon />}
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
              <input type="checkbox" checked={s.reuse} onChange={(e) => store.setReuse(s.key, (e.target as HTMLInputElement).checked)} /> into the same roll
              folders
            </label>
          )}
        </p>
      )}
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
            Add to the queue{inQueue ? ' again' : ''}
          </button>
        )}
        <button type="button" class={`q-btn q-btn-small${offerAdd ? '' : ' q-off-push'}`} onClick={() => store.removeSource(s.key)}>
          Remove
        </button>
      </div>
    </li>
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

// ---- The find-cards panel ------------------------------------------------------------------

function FindPanel() {
  const p = store.findPanel.value!;
  const ticked = p.ticked.filter(Boolean).length;
  const ops = store.rules.value.convention.codes.operators;
  const set = (change: Partial<typeof p>) => (store.findPanel.value = { ...p, ...change });
  return (
    <section class="q-off-find" role="group" aria-labelledby="q-off-find-title">
      <h3 id="q-off-find-title">
        {p.name}{' '}
        <span class="q-off-muted">
          {p.searching
            ? 'Looking for card folders…'
            : p.found.length > 0
              ? `${p.found.length} card folder${p.found.length === 1 ? '' : 's'} found.`
              : 'no camera, sound or photo folders found on it.'}
        </span>
      </h3>
      {p.error && <p class="q-off-problem">The card folders couldn't be searched: {p.error}</p>}
      <ul class="q-off-found">
        {p.found.map((f, i) => (
          <li key={f.path}>
            <label class="q-off-check">
              <input type="checkbox" checked={p.ticked[i]} onChange={(e) => set({ ticked: p.ticked.map((t, j) => (j === i ? (e.target as HTMLInputElement).checked : t)) })} />
              <strong>{f.name}</strong> <span class="q-off-muted">{f.path}</span>
            </label>
          </li>
        ))}
      </ul>
      {ops.length > 0 && p.found.length > 0 && (
        <label class="q-off-field">
          Whose drive is this?
          <select value={p.owner} onChange={(e) => set({ owner: (e.target as HTMLSelectElement).value })}>
            <option value="">Not one person: use Field for each card</option>
            {ops.map((o) => (
              <option key={o.code} value={o.code}>
                {o.name ?? o.code} ({o.code})
              </option>
            ))}
          </select>
          <span class="q-off-muted"> The operator for any card Field can't place.</span>
        </label>
      )}
      <div class="q-off-actions">
        {p.found.length > 0 && (
          <button type="button" class="q-btn q-btn-primary" disabled={ticked === 0} onClick={store.addFound}>
            Add {ticked} to Sources
          </button>
        )}
        <button type="button" class={`q-btn${p.found.length === 0 && !p.searching ? ' q-btn-primary' : ''}`} disabled={p.searching} onClick={store.cloneWhole}>
          Clone the whole {p.whole ? 'drive' : 'folder'}
        </button>
        <button type="button" class="q-btn" onClick={() => (store.findPanel.value = null)}>
          Cancel
        </button>
      </div>
      <p class="q-off-muted q-off-small">
        A clone is copied exactly as it is, every folder and file, into a folder of its own name on each drive, and verified the same way. Folders
        aren't cards: they end "Verified on every drive", with no Safe to format.
      </p>
    </section>
  );
}

// ---- Destinations --------------------------------------------------------------------------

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

function Destinations({ lifted, over }: { lifted: Lifted | null; over: boolean }) {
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
                  {c?.volume.network ? <NetworkIcon /> : <DriveIcon />}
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

// ---- Settings ------------------------------------------------------------------------------

function SettingsPanel({ onClose }: { onClose: () => void }) {
  const s = store.settings.value;
  const rules = store.rules.value;
  const locked = rules.fromPack;
  const pattern = FOLDER_PATTERNS.find((p) => p.template === s.template)?.name ?? 'Custom…';
  const next = store.nextName.value;
  const nextText = !next ? '' : next.path || (next.ok ? '' : next.problems.map((p) => p.message).join(' '));
  return (
    <section class="q-off-settings" aria-labelledby="q-off-settings-title">
      <div class="q-off-well-head">
        <h3 id="q-off-settings-title">Settings</h3>
        <span class="q-off-muted">
          {locked
            ? `Set by ${rules.description}: its folder pattern and rules are used for every card.`
            : "Kept on this computer and used for every offload when there's no production pack."}
        </span>
        <button type="button" class="q-btn q-btn-quiet q-btn-small q-off-push" aria-label="Close settings" onClick={onClose}>
          ×
        </button>
      </div>
      <div class="q-off-settings-grid">
        <label class="q-off-field">
          Project
          <input type="text" value={s.project} disabled={locked} onInput={(e) => store.changeSettings({ project: (e.target as HTMLInputElement).value })} />
          <span class="q-off-muted q-off-small">Used as {'{production}'} in the folder pattern, and as the folder clones go into.</span>
        </label>
        <label class="q-off-field">
          Folder pattern
          <select
            value={pattern}
            disabled={locked}
            onChange={(e) => {
              const chosen = FOLDER_PATTERNS.find((p) => p.name === (e.target as HTMLSelectElement).value);
              if (chosen) store.changeSettings({ template: chosen.template });
            }}
          >
            {FOLDER_PATTERNS.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
              </option>
            ))}
            <option value="Custom…">Custom…</option>
          </select>
          <input
            type="text"
            spellcheck={false}
            aria-label="Folder pattern template"
            value={s.template}
            disabled={locked}
            onChange={(e) => store.changeSettings({ template: (e.target as HTMLInputElement).value })}
          />
          {nextText && (
            <span class="q-off-small">
              Next card: <code>{nextText}</code>
            </span>
          )}
          <span class="q-off-muted q-off-small">
            Tokens: {'{date:YYYY-MM-DD} {date:YYYYMMDD} {card} {reel} {camera} {operator} {production} {counter:2}'}. A / starts a new folder.
          </span>
        </label>
        <label class="q-off-field">
          Checksum
          <select value={rules.algorithm} disabled={locked} onChange={(e) => store.changeSettings({ algorithm: (e.target as HTMLSelectElement).value as Algorithm })}>
            {ALGORITHMS.map((a) => (
              <option key={a} value={a}>
                {ALGORITHM_NAMES[a]}
              </option>
            ))}
          </select>
        </label>
        <label class="q-off-field">
          Verify
          <select
            value={rules.fullVerify ? 'card' : 'drives'}
            disabled={locked}
            onChange={(e) => store.changeSettings({ fullVerify: (e.target as HTMLSelectElement).value === 'card' })}
          >
            <option value="card">Drives and the card (most thorough)</option>
            <option value="drives">Drives only (faster)</option>
          </select>
        </label>
        <label class="q-off-field">
          Safe to format after
          <select value={String(rules.copies)} disabled={locked} onChange={(e) => store.changeSettings({ copies: Number((e.target as HTMLSelectElement).value) })}>
            {[1, 2, 3, 4].map((n) => (
              <option key={n} value={String(n)}>
                {copiesLabel(n)}
              </option>
            ))}
          </select>
        </label>
        <fieldset class="q-off-field">
          <legend>When done</legend>
          <label class="q-off-check">
            <input type="checkbox" checked={s.ejectWhenSafe} disabled={locked} onChange={(e) => store.changeSettings({ ejectWhenSafe: (e.target as HTMLInputElement).checked })} />{' '}
            Eject each card once it's Safe to format
          </label>
          <label class="q-off-check">
            <input type="checkbox" checked={s.chime} disabled={locked} onChange={(e) => store.changeSettings({ chime: (e.target as HTMLInputElement).checked })} /> A sound
            when the queue finishes
          </label>
        </fieldset>
      </div>
    </section>
  );
}

// ---- The guide -----------------------------------------------------------------------------

function Guide() {
  return (
    <details class="q-off-guide">
      <summary>Choosing drives, formats and cables</summary>
      <ul>
        <li>Format each drive for whoever has to read it.</li>
        <li>
          <strong>Linux only:</strong> ext4, the usual format for Linux drives. <strong>Linux, Mac and Windows:</strong> exFAT, the one format all of them
          can read and write; it keeps no journal, so always eject before unplugging. <strong>Windows only:</strong> NTFS; this computer can write to it only
          with a driver that writes NTFS. <strong>Never FAT32 for video:</strong> no file on it can be 4 GB or more.
        </li>
        <li>
          <strong>The slowest link sets the speed:</strong> card, reader, cable, port, drive; with two drives, both copies go at the speed of the slower one.
        </li>
        <li>
          <strong>Cables matter as much as drives.</strong> A USB-C charging cable carries data at USB 2 speed, about 40 MB/s, and looks just like a 10 Gb/s
          one; use the cable that came with the drive, or one marked 10 Gb/s, 40 Gb/s or Thunderbolt.
        </li>
        <li>
          <strong>Plug fast drives straight into the computer.</strong> Hubs and docks share their speed between everything on them, and USB-A adapters can
          slow a drive several times over.
        </li>
        <li>
          <strong>Many SSDs slow down on long copies</strong> once their fast cache fills, and cheaper ones by a lot. After each offload Quenwick shows how
          fast the card and each drive really went, and which was slowest.
        </li>
      </ul>
    </details>
  );
}

// ---- Icons ---------------------------------------------------------------------------------

function CardIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <path d="M4 1.5h6l2.5 2.5v10.5h-8.5z" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M6 4v2M8 4v2M10 4v2" stroke="currentColor" stroke-width="1.1" />
    </svg>
  );
}
function DriveIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <rect x="1.5" y="4" width="13" height="8" rx="1.5" fill="none" stroke="currentColor" stroke-width="1.3" />
      <circle cx="11.5" cy="8" r="1" fill="currentColor" />
    </svg>
  );
}
function FolderIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <path d="M1.5 3.5h4.5l1.5 1.5h7v8h-13z" fill="none" stroke="currentColor" stroke-width="1.3" />
    </svg>
  );
}
function NetworkIcon() {
  return (
    <svg viewBox="0 0 16 16" width="16" height="16">
      <circle cx="8" cy="8" r="6" fill="none" stroke="currentColor" stroke-width="1.3" />
      <path d="M2 8h12M8 2c2 2 2 10 0 12M8 2c-2 2-2 10 0 12" fill="none" stroke="currentColor" stroke-width="1.1" />
    </svg>
  );
}

