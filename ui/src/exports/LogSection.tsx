// The export step's "On-set and sound logs": import a log, choose how its rows match the
// clips and which columns give which details, apply it, save the mapping, forget the
// details. Every text from a log (column names, cells, unmatched rows) is shown as text.

import { useState } from 'preact/hooks';
import { job, showToast } from '../core/state';
import { workspaceContext } from '../core/view';
import { feature, isFeatureShown } from '../core/workspace';
import { jobClips } from './record';
import { DETAIL_FIELDS, FIELD_LABELS, RULE_LABELS, type DetailField, type LogMapping, type MatchRule } from './logMapping';
import { unmatchedNotice, unmatchedText } from './logMatch';
import {
  applyToClips, detailedClips, forgetLogDetails, formMapping, imported, importLog, lastMatch, logNote, saveMapping, savedMappings, type Note,
} from './logStore';
import { tableLine } from './logTable';
import './exports-logs.css';

const NONE = '—';

type ColumnKey = 'clipColumn' | 'sourceColumn' | 'tapeColumn' | 'tcColumn';
const RULE_COLUMNS: Record<MatchRule, [ColumnKey, string][]> = {
  clip: [['clipColumn', 'Clip name column']],
  source: [['sourceColumn', 'Source file column']],
  tc: [
    ['tapeColumn', 'Roll / tape column'],
    ['tcColumn', 'Start timecode column'],
  ],
};

function ColumnChooser(props: { label: string; value: string | undefined; columns: readonly string[]; onChange: (v: string | undefined) => void }) {
  // A column the mapping names that this log lacks stays choosable, so the form shows what it holds.
  const options = props.value && !props.columns.includes(props.value) ? [...props.columns, props.value] : props.columns;
  return (
    <label class="q-field q-logs-chooser">
      <span>{props.label}</span>
      <select aria-label={props.label} value={props.value ?? ''} onChange={(e) => props.onChange((e.currentTarget as HTMLSelectElement).value || undefined)}>
        <option value="">{NONE}</option>
        {options.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
      </select>
    </label>
  );
}

function setColumn(key: ColumnKey, v: string | undefined): void {
  const m: LogMapping = { ...formMapping.value };
  if (v) m[key] = v;
  else delete m[key];
  formMapping.value = m;
}

function setField(f: DetailField, v: string | undefined): void {
  const fields = { ...formMapping.value.fields };
  if (v) fields[f] = v;
  else delete fields[f];
  formMapping.value = { ...formMapping.value, fields };
}

function Unmatched() {
  const match = lastMatch.value;
  const notice = match ? unmatchedNotice(match) : null;
  if (!match || !notice) return null;
  const copy = () => {
    void navigator.clipboard
      .writeText(unmatchedText(match))
      .then(() => showToast('Unmatched rows copied.'))
      .catch(() => showToast("Couldn't put the rows on the clipboard."));
  };
  return (
    <div class="q-warning q-logs-unmatched" role="status">
      <div class="q-row">
        <strong>{notice.title}</strong>
        <button type="button" class="q-btn q-btn-small" onClick={copy}>
          Copy them
        </button>
      </div>
      <ul>
        {notice.rows.map((r, i) => (
          <li key={i} class="q-mono">
            {r}
          </li>
        ))}
      </ul>
    </div>
  );
}

function NoteLine({ note }: { note: Note }) {
  const tone = note.tone === 'error' ? 'q-problem' : note.tone === 'warning' ? 'q-tone-warning' : 'q-tone-ok';
  return (
    <p class={`q-logs-note ${tone}`} role={note.tone === 'error' ? 'alert' : 'status'}>
      {note.text}
    </p>
  );
}

export function LogSection() {
  const [saveAs, setSaveAs] = useState('');
  const got = imported.value;
  const m = formMapping.value;
  const columns = got?.table.columns.filter((c) => c !== '') ?? [];
  const detailed = detailedClips.value;
  const note = logNote.value;
  return (
    <section class="q-card q-logs" id="f-logs" aria-labelledby="q-logs-heading">
      <header class="q-card-head">
        <h2 id="q-logs-heading">On-set and sound logs</h2>
        <span class="q-muted">
          MovieSlate, QTake, ZoeLog or a sound report, exported as CSV or ALE
          {detailed > 0 ? ` · ${detailed} clips have log details` : ''}
        </span>
      </header>
      <div class="q-row">
        <button type="button" class="q-btn" onClick={() => void importLog()}>
          Import a log…
        </button>
        {savedMappings.value.length > 0 && (
          <select
            aria-label="Saved mappings…"
            value=""
            onChange={(e) => {
              const chosen = savedMappings.value.find((s) => s.name === (e.currentTarget as HTMLSelectElement).value);
              if (chosen) formMapping.value = { ...chosen, fields: { ...chosen.fields } };
            }}
          >
            <option value="">Saved mappings…</option>
            {savedMappings.value.map((s) => (
              <option key={s.name} value={s.name}>
                {s.name}
              </option>
            ))}
          </select>
        )}
        {detailed > 0 && (
          <button type="button" class="q-btn q-btn-quiet" onClick={forgetLogDetails}>
            Forget imported log details
          </button>
        )}
      </div>
      {got && (
        <>
          <p class="q-logs-table">{tableLine(got.fileName, got.table)}</p>
          <div class="q-logs-form">
            <label class="q-field q-logs-chooser">
              <span>Match rows to clips by</span>
              <select aria-label="Match rows to clips by" value={m.match} onChange={(e) => (formMapping.value = { ...m, match: (e.currentTarget as HTMLSelectElement).value as MatchRule })}>
                {(Object.keys(RULE_LABELS) as MatchRule[]).map((r) => (
                  <option key={r} value={r}>
                    {RULE_LABELS[r]}
                  </option>
                ))}
              </select>
            </label>
            {RULE_COLUMNS[m.match].map(([key, label]) => (
              <ColumnChooser key={key} label={label} value={m[key]} columns={columns} onChange={(v) => setColumn(key, v)} />
            ))}
            {DETAIL_FIELDS.map((f) => (
              <ColumnChooser key={f} label={FIELD_LABELS[f]} value={m.fields[f]} columns={columns} onChange={(v) => setField(f, v)} />
            ))}
          </div>
          <div class="q-row">
            <button type="button" class="q-btn q-btn-primary" onClick={applyToClips}>
              Apply to the clips
            </button>
            <input
              type="text"
              aria-label="Mapping name"
              placeholder="Save this mapping as, e.g. MovieSlate"
              value={saveAs}
              onInput={(e) => setSaveAs((e.currentTarget as HTMLInputElement).value)}
            />
            <button type="button" class="q-btn" disabled={saveAs.trim() === ''} onClick={() => void saveMapping(saveAs)}>
              Save mapping
            </button>
          </div>
          {note && <NoteLine note={note} />}
          <Unmatched />
        </>
      )}
      {!got && note && <NoteLine note={note} />}
      <p class="q-muted">
        Clip names match without extension or capitals. A timecode match needs the same roll and a start within one frame. Scene, take, notes and
        circled go into the shot log and every edit export; a circled take gets 4 stars.
      </p>
    </section>
  );
}

/** The section in "Video", while the job has clips and the feature is shown. */
export function ShownLogSection() {
  if (jobClips(job.value).length === 0 || !isFeatureShown(feature('logs'), workspaceContext.value)) return null;
  return <LogSection />;
}
