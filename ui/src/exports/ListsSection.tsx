// The export step's "Lists for producers and stock": the location list, the library (or Zolv)
// manifests, and the Shutterstock CSV with its categories and editorial box.

import { useEffect, useState } from 'preact/hooks';
import { activeFiles } from '../core/job';
import { isBusy, job, updateJob } from '../core/state';
import { workspaceContext } from '../core/view';
import { feature, isFeatureShown } from '../core/workspace';
import { deliveryNow, listsNote, stockCount, usesZolv, writeList, writeManifestsNow } from './lists';
import './exports-logs.css';

const LIBRARY_NOTE =
  'quenwick-manifest.json beside the files in each folder, stills and clips, in an open format a media library can read when the delivery is ingested.';
const ZOLV_NOTE = 'quenwick-manifest.json beside the files in each folder, stills and clips, for Zolv to read when the delivery is ingested.';

function setKept(key: 'stockCategories' | 'stockEditorial', value: string | boolean): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, [key]: value } }));
}

export function ListsSection() {
  const j = job.value;
  const [stock, setStock] = useState(0);
  const [working, setWorking] = useState(false);
  useEffect(() => {
    let gone = false;
    void deliveryNow(j).then((d) => !gone && setStock(stockCount(d)));
    return () => {
      gone = true;
    };
  }, [j.files, j.leftOut, j.kept.people]);
  const off = working || isBusy.value || activeFiles(j).length === 0;
  const run = async (work: () => Promise<void>) => {
    setWorking(true);
    try {
      await work();
    } finally {
      setWorking(false);
    }
  };
  const note = listsNote.value;
  const zolv = usesZolv.value;
  const categories = typeof j.kept.stockCategories === 'string' ? j.kept.stockCategories : '';
  return (
    <section class="q-card q-lists" id="f-lists" aria-labelledby="q-lists-heading">
      <h2 id="q-lists-heading">Lists for producers and stock</h2>
      <div class="q-lists-item">
        <div class="q-row">
          <button type="button" class="q-btn" disabled={off} onClick={() => void run(() => writeList('locations'))}>
            Location list (CSV)
          </button>
        </div>
        <span class="q-muted">Every place filmed with dates and counts, for broadcaster location lists and credits. Sensitive places get a rounded position or none.</span>
      </div>
      <div class="q-lists-item">
        <div class="q-row">
          <button type="button" class="q-btn" disabled={off} onClick={() => void run(writeManifestsNow)}>
            {zolv ? 'Zolv manifest (JSON)' : 'Library manifest (JSON)'}
          </button>
        </div>
        <span class="q-muted">{zolv ? ZOLV_NOTE : LIBRARY_NOTE}</span>
      </div>
      <div class="q-lists-item q-lists-stock">
        <div class="q-row">
          <button type="button" class="q-btn" disabled={off || stock === 0} onClick={() => void run(() => writeList('shutterstock'))}>
            Shutterstock metadata (CSV)
          </button>
          <span class="q-muted">{stock} approved files with captions and keywords.</span>
        </div>
        <div class="q-row">
          <label class="q-field">
            <span>Categories</span>
            <input
              type="text"
              value={categories}
              placeholder="one or two from Shutterstock's list, e.g. as shown on its Submit page"
              onInput={(e) => setKept('stockCategories', (e.currentTarget as HTMLInputElement).value)}
            />
          </label>
          <label class="q-check">
            <input type="checkbox" checked={j.kept.stockEditorial === true} onChange={(e) => setKept('stockEditorial', (e.currentTarget as HTMLInputElement).checked)} />
            {' Editorial use only'}
          </label>
        </div>
        <span class="q-muted">
          Upload the files to Shutterstock first, then add this CSV with the CSV button on its Submit page. Categories must match Shutterstock's own list;
          check its contributor help if a row is rejected.
        </span>
      </div>
      {note && (
        <p class={note.tone === 'error' ? 'q-problem' : note.tone === 'warning' ? 'q-tone-warning' : 'q-tone-ok'} role={note.tone === 'error' ? 'alert' : 'status'}>
          {note.text}
        </p>
      )}
    </section>
  );
}

/** The section below "Video", while the feature is shown. */
export function ShownListsSection() {
  return isFeatureShown(feature('lists'), workspaceContext.value) ? <ListsSection /> : null;
}
