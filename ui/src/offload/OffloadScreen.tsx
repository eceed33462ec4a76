// The Offload screen: its header, the message and activity lines, and the parts in the order
// they stand: the card board, the settings panel, the shelf of what is plugged in, the sources
// and the destinations side by side, the find-cards panel and the guide. Folders dropped on
// the window land on the well under the drop point. It shows the program's answers as they are
// and never invents a figure.

import { useEffect, useRef, useState } from 'preact/hooks';
import { app } from '../bridge';
import { on, type DragDrop } from '../bridge/events';
import { offloadCards, tipBox } from '../core/handoff';
import { Destinations } from './Destinations';
import { blockingProblems, drivesState } from './drives';
import { FindPanel } from './FindPanel';
import { Guide } from './Guide';
import { checkConvention } from './naming';
import * as q from './queueStore';
import { SettingsPanel } from './SettingsPanel';
import { Shelf, wellAt, type Lifted, type Well } from './Shelf';
import { Sources } from './Sources';
import * as store from './store';
import './offload.css';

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
  const Tip = tipBox.value;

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
        {Tip && <Tip offers={[['desk.offload', !q.queue.value.running && Object.keys(q.finished.value).length === 0]]} />}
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
