// The on-device model's section: download it (followed, stoppable), see that it is installed
// and where, or remove it. The full form sits on the settings screen; the compact one, without
// the note of the model and its folder and without Remove, in the AI keywords step.

import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../bridge';
import * as commands from '../bridge/commands';
import { on } from '../bridge/events';
import { modelChanged } from '../core/handoff';
import { downloadLabel, HEADING, INSTALLED, keptNote, modelState, NOTE, OFFER, ONCE, progressLine, progressPercent, REMOVE, shownProgress, STOP } from './model';
import './sense.css';

export function ModelSection({ compact = false }: { compact?: boolean }) {
  const [status, setStatus] = useState<commands.SenseStatus | null>(null);
  const [failed, setFailed] = useState(false);
  const [progress, setProgress] = useState<commands.SenseProgress | null>(null);
  const [warning, setWarning] = useState('');
  const [working, setWorking] = useState(false);

  const refresh = async () => {
    try {
      const s = await commands.senseStatus();
      setStatus(s);
      if (s.downloading) setProgress(s.downloading.total === 0 ? null : s.downloading);
    } catch {
      setFailed(true);
    }
  };

  useEffect(() => {
    void refresh();
    let stop: (() => void) | null = null;
    let gone = false;
    void on('sense-progress', (p) => setProgress(shownProgress(p))).then((s) => (gone ? s() : (stop = s)));
    return () => {
      gone = true;
      stop?.();
    };
  }, []);

  if (failed || !status) return null;

  const act = async (run: () => Promise<unknown>) => {
    setWarning('');
    setWorking(true);
    try {
      await run();
    } catch (e) {
      setWarning(errorText(e));
    } finally {
      setWorking(false);
      await refresh();
      // Whoever reads which labeller is in use asks `vision_version` anew.
      modelChanged.value++;
    }
  };

  const state = modelState(status.installed, progress);
  return (
    <section class={compact ? 'q-card q-sense q-sense-compact' : 'q-card q-sense'} aria-labelledby="sense-heading">
      <div class="q-card-head">
        <h2 id="sense-heading">{HEADING}</h2>
        <span class="q-muted">{NOTE}</span>
      </div>
      {state === 'installed' && (
        <>
          <p>{INSTALLED}</p>
          {!compact && (
            <>
              <p class="q-muted">{keptNote(status.model, status.folder)}</p>
              <div class="q-row">
                <button type="button" class="q-btn q-btn-quiet" disabled={working} onClick={() => void act(commands.senseRemove)}>
                  {REMOVE}
                </button>
              </div>
            </>
          )}
        </>
      )}
      {state === 'downloading' && progress && (
        <>
          <p class="q-sense-progress" role="status">
            {progressLine(progress)}
          </p>
          <progress max={100} value={progressPercent(progress)} aria-label={progressLine(progress)} />
          <div class="q-row">
            <button type="button" class="q-btn" onClick={() => void commands.senseCancel().catch(() => undefined)}>
              {STOP}
            </button>
          </div>
        </>
      )}
      {state === 'offer' && (
        <>
          <p>{OFFER}</p>
          <div class="q-row">
            <button type="button" class="q-btn q-btn-primary" disabled={working} onClick={() => void act(commands.senseInstall)}>
              {downloadLabel(status.downloadBytes)}
            </button>
          </div>
          <p class="q-muted">{ONCE}</p>
        </>
      )}
      {warning && (
        <p class="q-problem" role="alert">
          {warning}
        </p>
      )}
    </section>
  );
}

export const FullModelSection = () => <ModelSection />;
export const CompactModelSection = () => <ModelSection compact />;
