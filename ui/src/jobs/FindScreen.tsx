// Find in all jobs: one search over the library with filters, hits grouped by
// job, "Open job" and "Show in file manager" on each, and the library's upkeep.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { assetUrl, errorText } from '../bridge';
import { fileExists, libraryIndexJob, libraryJobs, libraryRemoveJob, librarySearch, readTextFile, revealInFinder } from '../bridge/commands';
import { recentJobs, type RecentJob } from '../settings/recent';
import { Sheet } from '../core/Dialog';
import { jobFilePath, screen, showToast } from '../core/state';
import { openJob } from './jobFile';
import { groupHeading, groupHits, hitsOf, nothingFound, openedNote, rebuiltJob, searcher, SEARCH_LIMIT, type Hit } from './library';
import './find.css';

interface Filters {
  text: string;
  client: string;
  place: string;
  camera: string;
  minStars: number;
  from: string;
  to: string;
}

interface JobRow {
  jobFile: string;
  name: string;
  client: string;
  files: number;
}

function jobRows(reply: unknown): JobRow[] {
  if (!Array.isArray(reply)) return [];
  return reply
    .filter((r): r is Record<string, unknown> => typeof r === 'object' && r !== null && typeof (r as { jobFile?: unknown }).jobFile === 'string')
    .map((r) => ({
      jobFile: r.jobFile as string,
      name: typeof r.name === 'string' ? r.name : '',
      client: typeof r.client === 'string' ? r.client : '',
      files: typeof r.files === 'number' ? r.files : 0,
    }));
}

function parsed(text: string): unknown {
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** Sends each recent job to the library from its files; answers the closing note and each failure. */
async function rebuild(recent: readonly RecentJob[]): Promise<string[]> {
  const notes: string[] = [];
  let done = 0;
  for (const r of recent) {
    try {
      const doc = parsed(await readTextFile(r.path)) as { outDir?: unknown } | null;
      let store: unknown = null;
      const out = typeof doc?.outDir === 'string' ? doc.outDir : '';
      if (out && (await fileExists(`${out}/quenwick-keywords.json`))) store = parsed(await readTextFile(`${out}/quenwick-keywords.json`));
      const job = rebuiltJob(doc, store, r.path, r.name);
      if (!job) continue;
      await libraryIndexJob(job);
      done++;
    } catch (e) {
      notes.push(`${r.name}: ${errorText(e)}`);
    }
  }
  return [...notes, `Rebuilt from ${done} of ${recent.length} recent jobs.`];
}

const EMPTY: Filters = { text: '', client: '', place: '', camera: '', minStars: 0, from: '', to: '' };

export function FindScreen({ onClose }: { onClose: () => void }) {
  const [filters, setFilters] = useState<Filters>(EMPTY);
  const [hits, setHits] = useState<Hit[] | null>(null);
  const [note, setNote] = useState('');
  // The upkeep's own line: a search reply never clears it.
  const [upkeepNote, setUpkeepNote] = useState('');
  const [jobs, setJobs] = useState<JobRow[]>([]);
  const [rebuilding, setRebuilding] = useState(false);
  const search = useMemo(
    () =>
      searcher(
        (q: Filters) => librarySearch({ ...q, limit: SEARCH_LIMIT }),
        (r) => {
          setHits(hitsOf(r));
          setNote('');
        },
        (e) => setNote(errorText(e)),
      ),
    [],
  );
  const reloadJobs = () =>
    libraryJobs().then(
      (r) => setJobs(jobRows(r)),
      (e: unknown) => setNote(errorText(e)),
    );
  useEffect(() => {
    void reloadJobs();
    search.change(EMPTY);
    return () => search.stop();
  }, []);
  const set = (change: Partial<Filters>) => {
    const next = { ...filters, ...change };
    setFilters(next);
    search.change(next);
  };
  const clients = [...new Set(jobs.map((j) => j.client).filter((c) => c))].sort();
  const groups = hits ? groupHits(hits) : [];

  const open = async (h: Hit) => {
    onClose();
    if (h.jobFile !== jobFilePath.value) await openJob(h.jobFile);
    screen.value = 'files';
    showToast(openedNote(h));
  };
  const reveal = async (h: Hit) => {
    try {
      if (await fileExists(h.path)) await revealInFinder(h.path);
      else setNote(`Drive not connected: ${h.volume}. ${h.fileName} is on it.`);
    } catch (e) {
      setNote(errorText(e));
    }
  };
  const remove = async (jobFile: string) => {
    try {
      await libraryRemoveJob(jobFile);
    } catch (e) {
      setNote(errorText(e));
    }
    await reloadJobs();
  };
  const fileCount = jobs.reduce((n, j) => n + j.files, 0);
  const runRebuild = async () => {
    setRebuilding(true);
    try {
      setUpkeepNote((await rebuild(recentJobs.value)).join(' '));
    } finally {
      setRebuilding(false);
    }
    await reloadJobs();
  };

  return (
    <Sheet class="q-sheet q-find" labelledBy="q-find-title" onClose={onClose} closeOnEscape={false}>
      <header class="q-sheet-head">
        <h2 id="q-find-title">Find in all jobs</h2>
        <button type="button" class="q-btn" onClick={onClose}>
          Close
        </button>
      </header>
      <div class="q-find-filters">
        <input
          type="search"
          class="q-find-text"
          aria-label="Search"
          placeholder='leopard sunset "river crossing"'
          value={filters.text}
          onInput={(e) => set({ text: e.currentTarget.value })}
          autoFocus
        />
        <select aria-label="Client" value={filters.client} onChange={(e) => set({ client: e.currentTarget.value })}>
          <option value="">Any client</option>
          {clients.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
        <input type="text" aria-label="Place" placeholder="Place" value={filters.place} onInput={(e) => set({ place: e.currentTarget.value })} />
        <input type="text" aria-label="Camera" placeholder="Camera" value={filters.camera} onInput={(e) => set({ camera: e.currentTarget.value })} />
        <select aria-label="Stars" value={String(filters.minStars)} onChange={(e) => set({ minStars: Number(e.currentTarget.value) })}>
          <option value="0">Any stars</option>
          {[1, 2, 3, 4, 5].map((n) => (
            <option key={n} value={String(n)}>
              {'★'.repeat(n)} and up
            </option>
          ))}
        </select>
        <input type="text" aria-label="From" placeholder="From YYYY-MM-DD" value={filters.from} onInput={(e) => set({ from: e.currentTarget.value })} />
        <input type="text" aria-label="To" placeholder="To YYYY-MM-DD" value={filters.to} onInput={(e) => set({ to: e.currentTarget.value })} />
      </div>
      {note && (
        <p class="q-problem" role="status">
          {note}
        </p>
      )}
      <div class="q-find-results">
        {hits && hits.length === 0 && <p class="q-muted">{nothingFound(jobs.length === 0)}</p>}
        {groups.map((g) => (
          <section key={g.jobFile} class="q-find-group" aria-label={g.name}>
            <h3>{groupHeading(g)}</h3>
            <ul>
              {g.hits.map((h) => (
                <li key={h.path} class="q-find-hit">
                  {h.preview ? (
                    <img src={assetUrl(h.preview)} alt="" onError={(e) => (e.currentTarget.style.visibility = 'hidden')} />
                  ) : (
                    <span class="q-find-noimg" />
                  )}
                  <div class="q-find-text-col">
                    <strong>{h.fileName}</strong>
                    <span class="q-muted">{[h.day, h.place, h.camera].filter((s) => s).join(' · ')}</span>
                    {h.stars > 0 && <span aria-label={`${h.stars} stars`}>{'★'.repeat(h.stars)}</span>}
                    <span>{h.caption || h.keywords.join(', ')}</span>
                  </div>
                  <div class="q-find-buttons">
                    <button type="button" class="q-btn q-btn-small" onClick={() => void open(h)}>
                      Open job
                    </button>
                    <button type="button" class="q-btn q-btn-small" onClick={() => void reveal(h)}>
                      Show in file manager
                    </button>
                  </div>
                </li>
              ))}
            </ul>
          </section>
        ))}
      </div>
      <details class="q-find-upkeep">
        <summary>
          Library: {jobs.length} {jobs.length === 1 ? 'job' : 'jobs'}, {fileCount} files
        </summary>
        <ul>
          {jobs.map((j) => (
            <li key={j.jobFile} title={j.jobFile}>
              {j.name} <span class="q-muted">{j.files} files</span>{' '}
              <button type="button" class="q-btn q-btn-small" onClick={() => void remove(j.jobFile)}>
                Remove from library
              </button>
            </li>
          ))}
        </ul>
        <button type="button" class="q-btn" disabled={rebuilding || recentJobs.value.length === 0} onClick={() => void runRebuild()}>
          {rebuilding ? 'Rebuilding…' : 'Rebuild from recent jobs'}
        </button>
        {upkeepNote && (
          <p class="q-muted q-find-upkeep-note" role="status">
            {upkeepNote}
          </p>
        )}
      </details>
    </Sheet>
  );
}
