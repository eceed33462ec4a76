// Step 0, files and track: the job's folders (added and removed here), what
// the scan found, the tracks, and the next buttons that move the job on.

import { errorText } from '../bridge';
import { goToStep } from '../core/actions';
import { addLog } from '../core/log';
import { baseName } from '../core/job';
import { hasFolders, isBusy, job, reading, screen, updateJob } from '../core/state';
import { goOnFrom, step0Next } from '../core/steps';
import { counted } from '../core/text';
import { facts, visible, workspaceContext } from '../core/view';
import { effectiveWorkspace } from '../core/workspace';
import { TracksPanel } from '../tracks/TracksPanel';
import { addFolders, removeFolder } from './jobFile';
import './files-step.css';

/** Goes on from step n: to that step, or to the job overview when none is left. */
export function goOn(n: number): void {
  const next = goOnFrom(n, visible.value);
  if (next.step === null) screen.value = 'overview';
  else goToStep(next.step);
}

/** Marks a step done (once). */
export function markDone(n: number): void {
  updateJob((j) => (j.stepsDone.includes(n) ? j : { ...j, stepsDone: [...j.stepsDone, n] }));
}

function Folders() {
  const j = job.value;
  const f = facts.value;
  const cameras = new Set(j.files.map((x) => x.camera)).size;
  return (
    <section class="q-card q-folders" aria-labelledby="folders-heading">
      <div class="q-card-head">
        <h2 id="folders-heading">Folders</h2>
        <span class="q-muted">
          {reading.value ? 'Reading the folders…' : `${counted(f.stills, 'photo', 'photos')}, ${counted(f.clips, 'clip', 'clips')} from ${counted(cameras, 'camera', 'cameras')}`}
        </span>
      </div>
      {j.folders.length > 0 ? (
        <ul class="q-folder-list">
          {j.folders.map((folder) => (
            <li key={folder}>
              <span class="q-mono" title={folder}>
                {folder}
              </span>
              <button
                type="button"
                class="q-link"
                disabled={isBusy.value}
                aria-label={`Remove ${baseName(folder)}`}
                onClick={() => void removeFolder(folder).catch((e: unknown) => addLog(`Couldn't remove the folder: ${errorText(e)}`, 'error'))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p class="q-muted">No folders yet.</p>
      )}
      <button type="button" class="q-btn" disabled={isBusy.value} onClick={() => void addFolders().catch((e: unknown) => addLog(`Couldn't add the folders: ${errorText(e)}`, 'error'))}>
        Add folders of photos and clips…
      </button>
    </section>
  );
}

function NextFoot() {
  const f = facts.value;
  const location = effectiveWorkspace(workspaceContext.value).parts.location;
  const state = step0Next(f, location);
  const next = goOnFrom(1, visible.value);
  // Without a track there is nothing to check on the map yet: the link passes it.
  const without = goOnFrom(3, visible.value);
  return (
    <footer class="q-step-foot">
      <div class="q-row">
        <button
          type="button"
          class="q-btn q-btn-primary"
          disabled={state.blocked !== ''}
          onClick={() => {
            markDone(0);
            goOn(1);
          }}
        >
          Next: {next.label}
        </button>
        {state.blocked && <span class="q-muted">{state.blocked}</span>}
      </div>
      {state.withoutTrack && (
        <div class="q-row q-step-foot-links">
          <button type="button" class="q-link" onClick={() => goOn(3)}>
            Carry on without a track
          </button>
          <span class="q-muted">({without.label})</span>
          {visible.value.includes(2) && (
            <button type="button" class="q-link" onClick={() => goToStep(2)}>
              Pin files by hand on the map
            </button>
          )}
          {visible.value.includes(5) && (
            <button type="button" class="q-link" onClick={() => goToStep(5)}>
              Skip location: do keywords first
            </button>
          )}
        </div>
      )}
    </footer>
  );
}

export function FilesStep() {
  return (
    <div class="q-files-step">
      <Folders />
      {hasFolders.value || job.value.tracks.length > 0 ? <TracksPanel /> : null}
      <NextFoot />
    </div>
  );
}
