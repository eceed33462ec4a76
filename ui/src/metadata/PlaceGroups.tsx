// The credits step's place names: one row per place group of the job, the largest first, each
// with up to three pictures of its files. A clip without pictures yet gets one small frame made
// for its row; when that fails the row shows one picture fewer.

import { signal } from '@preact/signals';
import { useEffect } from 'preact/hooks';
import { assetUrl } from '../bridge';
import { extractFrames } from '../bridge/commands';
import type { JobFile } from '../core/job';
import { job } from '../core/state';
import { num } from '../core/text';
import { thumbRequest } from '../previews/clipFrames';
import { placeGroupRows, placeLine, thumbFiles, type PlaceGroupRow } from './placeGroups';

/** Frames made for clips' rows, by clip path ("" when none could be made), for the page's life. */
const clipThumbs = signal<Record<string, string>>({});
const asked = new Set<string>();

function askFrame(f: JobFile, kept: Record<string, unknown>, folder: string): void {
  if (asked.has(f.path)) return;
  asked.add(f.path);
  const done = (picture: string) => (clipThumbs.value = { ...clipThumbs.value, [f.path]: picture });
  extractFrames(thumbRequest(f, kept, folder)).then(
    (frames) => done(frames[0] ?? ''),
    () => done(''),
  );
}

function GroupPictures(props: { row: PlaceGroupRow }) {
  const j = job.value;
  const files = thumbFiles(props.row);
  useEffect(() => {
    if (!j.previewsFolder) return;
    for (const f of files) if (!f.preview && f.kind === 'clip') askFrame(f, j.kept, j.previewsFolder);
  });
  const pictures = files.map((f) => ({ f, src: f.preview || clipThumbs.value[f.path] || '' })).filter((p) => p.src !== '');
  return (
    <span class="q-place-thumbs">
      {pictures.map(({ f, src }) => (
        <img key={f.path} src={assetUrl(src)} alt={f.name} title={f.name} loading="lazy" />
      ))}
    </span>
  );
}

export function PlaceGroups() {
  const rows = placeGroupRows(job.value);
  if (rows.length === 0) return null;
  return (
    <section class="q-card" aria-labelledby="q-credits-places">
      <h2 id="q-credits-places">Place names</h2>
      <table class="q-table q-table-compact q-meta-places">
        <thead>
          <tr>
            <th>Photos</th>
            <th>Place</th>
            <th>Pictures</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((r) => (
            <tr key={r.key} data-testid="place-group">
              <td class="q-num">{num(r.files.length)}</td>
              <td>{placeLine(r.place) || 'No place name'}</td>
              <td>
                <GroupPictures row={r} />
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="q-muted">Place data © OpenStreetMap contributors; places found without a connection from GeoNames (CC BY 4.0).</p>
    </section>
  );
}
