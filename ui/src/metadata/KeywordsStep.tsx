// The keywords-saving step: how keywords already in the files are treated,
// captions, the write with its failure list, and the backups at the end.

import { useEffect, useState } from 'preact/hooks';
import { activeFiles } from '../core/job';
import { busy, job, showToast, updateJob } from '../core/state';
import { counted } from '../core/text';
import { deleteAllBackups, restoreAllOriginals } from './backups';
import { FailureList } from './FailureList';
import { wantedKeywords } from './keywordPlan';
import { recordsOf, saveStore, store, withRecords, type KeywordRecord } from './keywordStore';
import { dismissFailures } from './prepare';
import { SelectsRow } from './SelectsRow';
import { keywordSettings, keywordsOutcome, KEYWORDS_STEP, pairs, refreshPairs, saveKeywords, stillsToSave } from './writeKeywords';
import './metadata.css';

function setKept(change: Record<string, unknown>): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, ...change } }));
}

/** Marks these records not saved, with an undo that puts the store back. */
async function markUnsaved(paths: readonly string[], toast: string): Promise<void> {
  const s = store.value;
  if (!s || paths.length === 0) return;
  const before = s.doc;
  await saveStore(withRecords(s.doc, new Map(paths.map((p) => [p, { written: false } as Partial<KeywordRecord>]))));
  showToast(toast, () => void saveStore(before));
}

export function KeywordsStep() {
  const j = job.value;
  const st = store.value;
  useEffect(() => {
    void refreshPairs(j);
  }, [j.files]);
  const [backupNote, setBackupNote] = useState('');
  const s = keywordSettings(j.kept);
  const records = recordsOf(st?.doc);
  const todo = stillsToSave(j, records, pairs.value);
  const working = busy.value !== null;
  const files = activeFiles(j);
  const clips = files.some((f) => f.kind === 'clip');
  const approved = files.filter((f) => f.kind === 'still' && records.get(f.path)?.approved && !records.get(f.path)?.error);
  const savedApproved = approved.filter((f) => records.get(f.path)!.written).map((f) => f.path);
  const others = new Set<string>();
  let withOthers = 0;
  for (const f of approved) {
    const r = records.get(f.path)!;
    const known = new Set([...wantedKeywords(r.keywords, [], false), ...r.writtenKeywords].map((k) => k.trim().toLowerCase()));
    const extra = f.keywordsInFile.filter((k) => k.trim() && !known.has(k.trim().toLowerCase()));
    if (extra.length > 0) withOthers++;
    for (const k of extra) others.add(k);
  }
  const otherList = [...others];
  const backups = files.filter((f) => f.hasBackup).length;
  const outcome = keywordsOutcome.value;
  const pairedJpegs = new Map(pairs.value.map((p) => [p.raw, p.jpeg.slice(p.jpeg.lastIndexOf('.') + 1)]));

  const setMode = (mode: 'keep' | 'replace') => {
    setKept({ keywordMode: mode });
    if (mode === 'replace' && savedApproved.length > 0) {
      void markUnsaved(savedApproved, `${counted(savedApproved.length, 'saved file', 'saved files')} will be saved again to take out the other keywords.`);
    }
  };

  return (
    <div class="q-meta-step">
      <p class="q-lede">Saves the keywords, captions and stars you approved into the files, so your photo app and agencies see them.</p>
      {clips && <p class="q-muted">Video keywords aren't written here. They go into the exports in the next step.</p>}

      <section class="q-card" aria-labelledby="q-kw-how">
        <h2 id="q-kw-how">Keywords already in the files</h2>
        <div class="q-meta-checks" role="radiogroup" aria-label="Keywords already in the files">
          <label class="q-check">
            <input type="radio" name="q-kw-mode" checked={s.mode === 'keep'} onChange={() => setMode('keep')} />
            Keep them and add the approved ones
          </label>
          <label class="q-check">
            <input type="radio" name="q-kw-mode" checked={s.mode === 'replace'} onChange={() => setMode('replace')} />
            Replace them with the approved ones
          </label>
          <label class="q-check">
            <input type="checkbox" checked={s.includeCaptions} onChange={(e) => setKept({ includeCaptions: (e.target as HTMLInputElement).checked })} />
            Write captions and headlines too
          </label>
          {s.includeCaptions && (
            <label class="q-check">
              <input type="checkbox" checked={s.captionDateline} onChange={(e) => setKept({ captionDateline: (e.target as HTMLInputElement).checked })} />
              Begin each caption with the place and date
            </label>
          )}
        </div>
        {withOthers > 0 && (
          <p class="q-muted">
            {counted(withOthers, 'file has', 'files have')} other keywords already: {otherList.slice(0, 12).join(', ')}
            {otherList.length > 12 ? `, and ${otherList.length - 12} more` : ''}. {s.mode === 'replace' ? 'They will be taken out.' : 'They will stay.'}
          </p>
        )}
      </section>

      <div class="q-meta-save">
        {todo.length > 0 ? (
          <button type="button" class="q-btn q-btn-primary q-btn-large" disabled={working} onClick={() => void saveKeywords()}>
            Save to {counted(todo.length, 'file', 'files')}
          </button>
        ) : approved.length > 0 ? (
          <>
            <p class="q-muted">Everything approved is saved.</p>
            <button type="button" class="q-btn" disabled={working} onClick={() => void markUnsaved(approved.map((f) => f.path), 'Marked to save again.')}>
              Save them all again
            </button>
          </>
        ) : (
          <p class="q-muted">Nothing approved yet.</p>
        )}
        {outcome && <p class={`q-meta-outcome q-tone-${outcome.tone}`}>{outcome.text}</p>}
      </div>
      {todo.length > 0 && (
        <ul class="q-meta-todo" aria-label="Files to save">
          {todo.slice(0, 8).map((k) => (
            <li key={k.still.path}>
              <span class="q-mono">
                {k.still.name}
                {pairedJpegs.has(k.still.path) ? ` + ${pairedJpegs.get(k.still.path)}` : ''}
              </span>{' '}
              <span class="q-muted">{k.starsOnly ? `stars only (${k.record.rating})` : k.record.keywords.join(', ')}</span>
            </li>
          ))}
          {todo.length > 8 && <li class="q-muted">and {todo.length - 8} more</li>}
        </ul>
      )}

      <FailureList
        title="Files the keywords couldn't be written to"
        failures={j.failures[KEYWORDS_STEP] ?? []}
        busy={working}
        onRetry={(paths) => void saveKeywords(paths)}
        onDismiss={() => dismissFailures(KEYWORDS_STEP)}
      />

      <section class="q-card" aria-labelledby="q-kw-backups">
        <h2 id="q-kw-backups">Ready for Capture One</h2>
        {backups > 0 ? (
          <>
            <p>
              Keep the copies until Capture One shows the files correctly. Then delete them to free the space, or restore them to undo
              everything Quenwick saved.
            </p>
            <div class="q-row">
              <button type="button" class="q-btn" disabled={working} onClick={() => void deleteAllBackups(backups).then((t) => t && setBackupNote(t))}>
                Delete {backups} backups
              </button>
              <button type="button" class="q-btn" disabled={working} onClick={() => void restoreAllOriginals().then((t) => t && setBackupNote(t))}>
                Restore all originals
              </button>
            </div>
          </>
        ) : (
          <p class="q-muted">No backup copies yet. One is kept beside each file the first time Quenwick saves into it.</p>
        )}
        {backupNote && <p class="q-muted">{backupNote}</p>}
        <SelectsRow records={records} />
      </section>
    </div>
  );
}
