// The job's last step: the video half (what the clips give, where the exports go, the
// formats, "Export {n} clips" and what it wrote) with the stills' delivery block below it.
// Everything from a clip, a log or an AI result is rendered as text.

import { useMemo } from 'preact/hooks';
import { dialog, errorText } from '../bridge';
import { revealInFinder } from '../bridge/commands';
import { hasAction, offloadRecords, positionProtection, runAction } from '../core/handoff';
import { addLog } from '../core/log';
import { busy, isBusy, job, updateJob } from '../core/state';
import { media } from '../core/view';
import { keywordStore } from '../jobs/keywordStore';
import { credits } from '../metadata/creditsStore';
import { StillsDelivery } from '../metadata/StillsDelivery';
import { approvedKeywordClips, currentRecords, exportNow, outcomeFor } from './exportNow';
import { exportFormats, type FormatKey } from './run';
import { exportSections } from './slots';
import { disabledReason, FOLDER_DIALOG_TITLE, formatOptions, INTRO, summaryLine } from './step';
import './exports.css';

async function chooseFolder(): Promise<void> {
  try {
    const first = job.value.folders[0];
    const chosen = await dialog.open({ title: FOLDER_DIALOG_TITLE, directory: true, ...(first ? { defaultPath: first } : {}) });
    if (typeof chosen === 'string' && chosen !== '') updateJob((j) => ({ ...j, exportsFolder: chosen }));
  } catch (e) {
    addLog(`Couldn't choose a folder: ${errorText(e)}`, 'error');
  }
}

function setFormat(key: FormatKey, on: boolean): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, exportFormats: { ...exportFormats(j.kept), [key]: on } } }));
}

function reveal(path: string): void {
  revealInFinder(path).catch((e: unknown) => addLog(`Couldn't show ${path}: ${errorText(e)}`, 'error'));
}

function VideoExports() {
  const j = job.value;
  // What the records are made of; they are made again only when one of them changes.
  const records = useMemo(() => currentRecords(j), [j, credits.value, positionProtection.value, offloadRecords.value, keywordStore.value]);
  const formats = exportFormats(j.kept);
  const sections = exportSections.value;
  const LogImport = sections.logImport;
  const reason = records.length > 0 ? disabledReason(j.exportsFolder, formats) : null;
  const outcome = outcomeFor(j);
  const running = busy.value?.label === 'Exporting';
  return (
    <section class="q-card q-exports" aria-labelledby="q-exports-video">
      <h2 id="q-exports-video">Video</h2>
      <p class="q-muted">{INTRO}</p>
      {LogImport && <LogImport />}
      <p class="q-exports-summary" data-testid="exports-summary">
        {summaryLine(records, approvedKeywordClips(j))}
      </p>
      {records.length > 0 && (
        <>
          <div class="q-exports-folder">
            <span class="q-exports-folder-label">Save exports in</span>
            <span class={j.exportsFolder ? 'q-mono q-exports-path' : 'q-muted'} title={j.exportsFolder}>
              {j.exportsFolder || 'Choose a folder'}
            </span>
            <button type="button" class="q-btn q-btn-small" onClick={() => void chooseFolder()}>
              Change…
            </button>
          </div>
          <fieldset class="q-exports-formats">
            <legend class="q-sr">Formats</legend>
            {formatOptions(sections.usesZolv?.() ?? false).map((o) => (
              <div class="q-exports-format" key={o.key}>
                <label class="q-check">
                  <input type="checkbox" checked={formats[o.key]} onChange={(e) => setFormat(o.key, (e.target as HTMLInputElement).checked)} />
                  {o.label}
                </label>
                <p class="q-muted">{o.note}</p>
              </div>
            ))}
          </fieldset>
          <div class="q-meta-save">
            <button type="button" class="q-btn q-btn-primary" disabled={reason !== null || isBusy.value} onClick={() => void exportNow()}>
              {running ? 'Exporting…' : `Export ${records.length} clips`}
            </button>
            {reason && <span class="q-muted">{reason}</span>}
            {hasAction('shoot-report') && (
              <button type="button" class="q-btn" disabled={isBusy.value} onClick={() => runAction('shoot-report')}>
                Shoot report
              </button>
            )}
          </div>
        </>
      )}
      {outcome && (
        <div class="q-exports-outcome" role="status">
          <p class={`q-meta-outcome q-tone-${outcome.tone}`}>{outcome.text}</p>
          {outcome.warnings.map((w, i) => (
            <p class="q-exports-warning q-tone-warning" key={i}>
              {w}
            </p>
          ))}
          {outcome.lines.length > 0 && (
            <ul class="q-exports-written" aria-label="Written files">
              {outcome.lines.map((l, i) => (
                <li key={l} class={i < outcome.files ? 'q-mono' : undefined}>
                  {l}
                </li>
              ))}
            </ul>
          )}
          <button type="button" class="q-btn q-btn-small" onClick={() => reveal(outcome.reveal)}>
            Show in file manager
          </button>
        </div>
      )}
    </section>
  );
}

export function ExportStep() {
  const shown = media.value;
  const Lists = exportSections.value.lists;
  return (
    <div class="q-meta-step">
      {shown.video && <VideoExports />}
      {Lists && <Lists />}
      {shown.stills && <StillsDelivery />}
    </div>
  );
}
