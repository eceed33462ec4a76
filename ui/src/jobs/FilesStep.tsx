// Step 0, files and track: the job's folders (added and removed here), what
// the scan found, and the tracks. The frame puts the next button below.

import { errorText } from '../bridge';
import { addLog } from '../core/log';
import { baseName } from '../core/job';
import { hasFolders, isBusy, job, reading } from '../core/state';
import { counted, readingLine } from '../core/text';
import { facts } from '../core/view';
import { TracksPanel } from '../tracks/TracksPanel';
import { addFolders, removeFolder } from './jobFile';
import './files-step.css';

function Folders() {
  const j = job.value;
  const f = facts.value;
  const cameras = new Set(j.files.map((x) => x.camera)).size;
  return (
    <section class="q-card q-folders" aria-labelledby="folders-heading">
      <div class="q-card-head">
        <h2 id="folders-heading">Folders</h2>
        <span class="q-muted">
          {reading.value ? readingLine(reading.value) : `${counted(f.stills, 'photo', 'photos')}, ${counted(f.clips, 'clip', 'clips')} from ${counted(cameras, 'camera', 'cameras')}`}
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

export function FilesStep() {
  return (
    <div class="q-files-step">
      <Folders />
      {hasFolders.value || job.value.tracks.length > 0 ? <TracksPanel /> : null}
    </div>
  );
}
