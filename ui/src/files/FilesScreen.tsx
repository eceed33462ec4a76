// "Every file": every file of the job with what it has now, searchable and
// filterable, as a table or a map, with leaving out and the CSV list. Every
// text from a file is rendered as text.

import { useMemo, useState } from 'preact/hooks';
import { job, jobFilePath, updateJob } from '../core/state';
import { assetUrl } from '../bridge';
import { revealInFinder, writeTextFile, type ClipRecord } from '../bridge/commands';
import { mapView, NOT_YET, offloadBadge, positionProtection, runViewer, viewer } from '../core/handoff';
import {
  CHIPS,
  captureDays,
  dayLabel,
  keywordsCell,
  listFiles,
  pageOf,
  pagerRange,
  placeText,
  positionText,
  statusText,
  type Chip,
} from './filters';
import { filesView, goToPage, refilter } from './view';
import { bringBack, leaveOut } from './leftOut';
import { exportList } from './exportList';
import { clipFacts } from './clipFacts';
import { clipLogDetails, type JobFile, type LogDetails } from '../core/job';
import './files.css';

export function FilesScreen() {
  const j = job.value;
  const v = filesView.value;
  const listing = useMemo(
    () => listFiles(j.files, j.leftOut, j.cameras, { search: v.search, camera: v.camera, day: v.day }, v.chip),
    [j.files, j.leftOut, j.cameras, v.search, v.camera, v.day, v.chip],
  );
  const days = useMemo(() => captureDays(j.files), [j.files]);
  const page = pageOf(listing.files, v.page);
  const cameraLabel = new Map(j.cameras.map((c) => [c.id, c.label]));
  const leftOut = new Set(j.leftOut);

  // A failed export says so here, beside the button the user clicked, not only in the log.
  const [exportProblem, setExportProblem] = useState('');
  const onExport = async () => {
    setExportProblem('');
    const done = await exportList(j, jobFilePath.value, listing.files, j.cameras, { write: writeTextFile, reveal: revealInFinder }, positionProtection.value ?? undefined);
    if ('failure' in done) setExportProblem(done.failure);
  };

  return (
    <section class="q-screen q-files" aria-labelledby="files-heading">
      <header class="q-screen-head">
        <h1 id="files-heading">Every file</h1>
        <p class="q-lede">
          What each file has now: position, place, keywords and caption, and whether they're saved into the file. Search by
          file name, keyword, place or caption, for example an estate name.
        </p>
      </header>

      <div class="q-files-toolbar" role="toolbar" aria-label="Filter the list">
        <input
          class="q-search"
          type="search"
          placeholder="Search files, keywords, places…"
          aria-label="Search files"
          value={v.search}
          onInput={(e) => refilter({ search: (e.target as HTMLInputElement).value })}
        />
        <select aria-label="Camera" value={v.camera} onChange={(e) => refilter({ camera: (e.target as HTMLSelectElement).value })}>
          <option value="">All cameras</option>
          {j.cameras.map((c) => (
            <option value={c.id} key={c.id}>
              {c.label}
            </option>
          ))}
        </select>
        <select aria-label="Day" value={v.day} onChange={(e) => refilter({ day: (e.target as HTMLSelectElement).value })}>
          <option value="">Every day</option>
          {days.map((d) => (
            <option value={d} key={d}>
              {dayLabel(d)}
            </option>
          ))}
        </select>
        <span class="q-toolbar-gap" />
        <button type="button" class="q-btn" title="Save this list (as filtered) as a spreadsheet" onClick={() => void onExport()}>
          Export list (CSV)
        </button>
        <div class="q-segmented" role="group" aria-label="View">
          <button type="button" aria-pressed={v.mode === 'table'} onClick={() => (filesView.value = { ...v, mode: 'table' })}>
            Table
          </button>
          <button type="button" aria-pressed={v.mode === 'map'} onClick={() => (filesView.value = { ...v, mode: 'map' })}>
            Map
          </button>
        </div>
      </div>
      {exportProblem && (
        <p class="q-problem" role="alert">
          {exportProblem}
        </p>
      )}

      <div class="q-chips" role="group" aria-label="Show">
        {CHIPS.map((c: Chip) => (
          <button type="button" class="q-chip" aria-pressed={v.chip === c} onClick={() => refilter({ chip: c })} key={c}>
            {c} <span class="q-chip-count">{listing.counts[c].toLocaleString()}</span>
          </button>
        ))}
      </div>

      {v.mode === 'map' ? (
        <FilesMap files={listing.files} />
      ) : (
        <>
          <div class="q-table-wrap">
            <table class="q-table">
              <thead>
                <tr>
                  <th class="q-col-thumb">
                    <span class="q-sr">Preview</span>
                  </th>
                  <th>File</th>
                  <th>Taken</th>
                  <th>Position</th>
                  <th>Place</th>
                  <th>Keywords</th>
                  <th class="q-col-narrow">Caption</th>
                  <th>Status</th>
                  <th>
                    <span class="q-sr">Leave out</span>
                  </th>
                </tr>
              </thead>
              <tbody>
                {page.rows.map((f) => (
                  <FileRow
                    key={f.path}
                    file={f}
                    camera={cameraLabel.get(f.camera) ?? ''}
                    left={leftOut.has(f.path)}
                  />
                ))}
              </tbody>
            </table>
            {page.rows.length === 0 && <p class="q-empty">No files match.</p>}
          </div>
          {page.pages > 1 && (
            <nav class="q-pager" aria-label="Pages">
              <span class="q-pager-range">{pagerRange(page)}</span>
              <button type="button" class="q-btn q-btn-quiet" aria-label="First page" disabled={page.page === 0} onClick={() => goToPage(0)}>
                «
              </button>
              <button type="button" class="q-btn q-btn-quiet" disabled={page.page === 0} onClick={() => goToPage(page.page - 1)}>
                Previous
              </button>
              <span>
                Page {page.page + 1} of {page.pages}
              </span>
              <button type="button" class="q-btn q-btn-quiet" disabled={page.page >= page.pages - 1} onClick={() => goToPage(page.page + 1)}>
                Next
              </button>
              <button
                type="button"
                class="q-btn q-btn-quiet"
                aria-label="Last page"
                disabled={page.page >= page.pages - 1}
                onClick={() => goToPage(page.pages - 1)}
              >
                »
              </button>
            </nav>
          )}
          <p class="q-footnote">
            {viewer.value && 'Double-click a tagged file to see it large. '}Saved means it's written into the raw file; video clips get theirs through
            the exports.
          </p>
        </>
      )}
    </section>
  );
}

function FileRow({ file: f, camera, left }: { file: JobFile; camera: string; left: boolean }) {
  const pos = positionText(f);
  const kw = keywordsCell(f);
  const status = statusText(f);
  const canView = viewer.value !== null && f.tag !== null && !f.tag.error;
  return (
    <tr title={f.path} class={left ? 'is-left-out' : undefined} onDblClick={canView ? () => runViewer(f.path) : undefined}>
      <td class="q-col-thumb">
        {f.preview ? (
          <img class="q-thumb" src={assetUrl(f.preview)} alt="" loading="lazy" />
        ) : (
          <span class={`q-thumb q-thumb-none is-${f.kind}`} aria-hidden="true" />
        )}
      </td>
      <td>
        <div class="q-file-name">{f.name}</div>
        <div class="q-muted">{camera}</div>
        {f.clip && <ClipFacts clip={f.clip} log={clipLogDetails(job.value, f.path)} />}
        <OffloadBadge path={f.path} />
      </td>
      <td class="q-nowrap q-mono q-taken">{f.captured ? <TakenAt text={f.captured} /> : '–'}</td>
      <td>
        <div class={`q-tone-${pos.tone}`}>{pos.text}</div>
        {f.position && (
          <div class="q-muted q-mono">
            {f.position.lat.toFixed(5)}, {f.position.lon.toFixed(5)}
          </div>
        )}
      </td>
      <td>{placeText(f.place) || '–'}</td>
      <td>
        {'count' in kw ? (
          <>
            <span class="q-count">{kw.count}</span> {kw.list}
          </>
        ) : (
          kw.text
        )}
      </td>
      <td class="q-col-narrow">{f.tag?.caption ? '✓' : '–'}</td>
      <td>
        <span class={`q-file-status q-file-status-${status.replace(/[^a-z]+/gi, '-').toLowerCase()}`}>{status}</span>
      </td>
      <td class="q-nowrap">
        {left ? (
          <button type="button" class="q-btn q-btn-small" onClick={() => updateJob((j) => bringBack(j, f.path))}>
            Bring back
          </button>
        ) : (
          <button
            type="button"
            class="q-btn q-btn-small q-btn-quiet"
            title="Skip this file in every step (test shots, duplicates)"
            onClick={() => updateJob((j) => leaveOut(j, f.path))}
          >
            Leave out
          </button>
        )}
      </td>
    </tr>
  );
}

function ClipFacts({ clip, log }: { clip: ClipRecord; log: LogDetails | null }) {
  const facts = clipFacts(clip, log);
  if (facts.length === 0) return null;
  return (
    <ul class="q-clip-facts" aria-label="Clip">
      {facts.map((t) => (
        <li key={t}>{t}</li>
      ))}
    </ul>
  );
}

function FilesMap({ files }: { files: readonly JobFile[] }) {
  const placed = files.filter((f) => f.position).length;
  const Map = mapView.value;
  return (
    <div class="q-files-map">
      {Map ? (
        <Map files={files} />
      ) : (
        <div class="q-empty-panel">
          <strong>{NOT_YET}</strong>
        </div>
      )}
      <p class="q-footnote">
        {placed.toLocaleString()} of {files.length.toLocaleString()} files shown have a position. Filled dots are saved in the file;
        rings are worked out from the track or a pin but not saved yet. Click a dot to see the picture.
      </p>
    </div>
  );
}

/** The capture time as the camera wrote it, the date above the time. */
function TakenAt({ text }: { text: string }) {
  const i = text.indexOf(' ');
  if (i < 0) return <span>{text}</span>;
  return (
    <>
      <span>{text.slice(0, i)}</span>
      <span>{text.slice(i + 1)}</span>
    </>
  );
}

function OffloadBadge({ path }: { path: string }) {
  const badge = offloadBadge(path);
  if (!badge) return null;
  return (
    <span class={badge.problem ? 'q-offload-badge is-problem' : 'q-offload-badge'} title={badge.tip}>
      {badge.text}
    </span>
  );
}
