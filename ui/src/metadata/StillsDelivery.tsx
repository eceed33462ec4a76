// The delivery step's block for stills, shown by the export step below its
// video half: whether RAW files are written into or get XMP sidecars, and sidecars for
// RAW files that were written into.

import { useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { writeStillSidecars } from '../bridge/commands';
import { callAction } from '../core/handoff';
import { activeFiles } from '../core/job';
import { addLog } from '../core/log';
import { busy, job, runTask, updateJob } from '../core/state';
import { batches, writeSettings, type StillWrite } from './targets';
import './metadata.css';

const OWN_METADATA = /\.(dng|jpg|jpeg|heic|heif|hif|tif|tiff)$/i;

/** Where the metadata of raw stills goes; the files are read again when it changes. */
export function setStillWrite(mode: StillWrite): void {
  const before = writeSettings(job.value.kept).stillWrite;
  updateJob((j) => ({ ...j, kept: { ...j.kept, stillWrite: mode, ...(mode === 'inside' ? { rawWriteOk: false } : {}) } }));
  // The scan reads sidecars only in sidecar mode, so the files are read again.
  if (before !== mode) void callAction('rescan');
}

async function writeSidecars(paths: string[]): Promise<{ text: string; tone: 'ok' | 'warning' }> {
  let updated = 0;
  await runTask('Writing XMP sidecars', async (report) => {
    let done = 0;
    for (const batch of batches(paths, 100)) {
      const r = await writeStillSidecars(batch);
      if (r.stderr.trim()) addLog(r.stderr.trim(), 'warn');
      updated += r.updated;
      done += batch.length;
      report({ done, total: paths.length });
    }
  });
  const text = `${updated} of ${paths.length} XMP sidecars written or updated beside the raw files.`;
  const tone = updated < paths.length ? 'warning' : 'ok';
  addLog(text, tone === 'warning' ? 'warn' : 'info');
  return { text, tone };
}

export function StillsDelivery() {
  const j = job.value;
  const mode = writeSettings(j.kept).stillWrite;
  const raws = activeFiles(j).filter((f) => f.kind === 'still' && !OWN_METADATA.test(f.name || f.path)).map((f) => f.path);
  const [result, setResult] = useState<{ text: string; tone: 'ok' | 'warning' | 'error' } | null>(null);
  return (
    <div class="q-meta-step">
      <section class="q-card" aria-labelledby="q-deliver-stills">
        <h2 id="q-deliver-stills">Stills: open them in your photo app</h2>
        <div class="q-meta-checks" role="radiogroup" aria-label="Where the metadata of raw files goes">
          <label class="q-check">
            <input type="radio" name="q-still-write" checked={mode === 'inside'} onChange={() => setStillWrite('inside')} />
            Write metadata into the raw files
          </label>
          <p class="q-muted">
            Apps read it from the file itself. The first write keeps an untouched copy of each file until you delete the backups. Camera makers'
            own software may then refuse the files: Sony Imaging Edge does, so Quenwick asks first.
          </p>
          <label class="q-check">
            <input type="radio" name="q-still-write" checked={mode === 'sidecar'} onChange={() => setStillWrite('sidecar')} />
            Write XMP sidecars beside them
          </label>
          <p class="q-muted">
            IMG_0001.xmp beside IMG_0001.IIQ. The raws stay exactly as offloaded, so offload checksums still match. In Capture One choose Image ›
            Load Metadata (or import with the sidecars beside the raws). JPEG, TIFF and HEIF still carry their own. Lightroom doesn't read sidecars
            for DNG.
          </p>
        </div>
        {mode === 'inside' && raws.length > 0 && (
          <>
            <div class="q-meta-save">
              <button
                type="button"
                class="q-btn"
                disabled={busy.value !== null}
                onClick={() =>
                  void writeSidecars(raws).then(setResult, (e: unknown) => {
                    addLog(`Couldn't write the XMP sidecars: ${errorText(e)}`, 'error');
                    setResult({ text: errorText(e), tone: 'error' });
                  })
                }
              >
                Write XMP sidecars for {raws.length} raw files
              </button>
              {result && <p class={`q-meta-outcome q-tone-${result.tone}`}>{result.text}</p>}
            </div>
            <p class="q-muted">
              Saves IMG_0001.xmp beside IMG_0001.ARW, the name Lightroom, Capture One and darktable all read. An existing sidecar keeps its develop
              settings and keywords.
            </p>
          </>
        )}
      </section>
    </div>
  );
}
