// A write step's list of files that couldn't be written: grouped by what went
// wrong, what to do about it, the files, a retry of exactly those files, the
// list for the clipboard, and Dismiss.

import { useState } from 'preact/hooks';
import type { FileProblem } from '../bridge/commands';
import { baseName } from '../core/job';
import { showToast } from '../core/state';
import { failureListText, groupFailures, groupLead } from './diagnose';

const SHOWN = 8;

export function FailureList(props: {
  title: string;
  failures: readonly FileProblem[];
  busy: boolean;
  onRetry: (paths: string[]) => void;
  onDismiss: () => void;
}) {
  const { failures } = props;
  const [all, setAll] = useState(false);
  if (failures.length === 0) return null;
  const n = failures.length;
  const groups = groupFailures(failures);
  const shown = all ? failures : failures.slice(0, SHOWN);
  const copy = () => {
    void navigator.clipboard
      .writeText(failureListText(failures))
      .then(() => showToast('The list is on the clipboard.'))
      .catch(() => showToast("Couldn't put the list on the clipboard."));
  };
  return (
    <section class="q-card q-meta-failures" aria-label={props.title}>
      <header class="q-card-head">
        <h2>{props.title}</h2>
        <span class="q-chip q-tone-error">{n === 1 ? '1 file' : `${n} files`}</span>
      </header>
      {groups.map((g) => (
        <div class="q-meta-diagnosis" key={g.key}>
          <p>
            <strong>{groupLead(g, n)}</strong>
            {g.cause}
          </p>
          <p class="q-muted">
            <strong>What to do:</strong> {g.remedy}
          </p>
        </div>
      ))}
      <ul class="q-meta-failed-files">
        {shown.map((f) => (
          <li key={f.path}>
            <span class="q-mono">{baseName(f.path)}</span> <span class="q-muted">{f.message}</span>
          </li>
        ))}
      </ul>
      <div class="q-row">
        {!all && n > SHOWN && (
          <button type="button" class="q-btn q-btn-quiet" onClick={() => setAll(true)}>
            Show all {n}
          </button>
        )}
        <button type="button" class="q-btn" disabled={props.busy} onClick={() => props.onRetry(failures.map((f) => f.path))}>
          {n === 1 ? 'Retry this file' : `Retry these ${n} files`}
        </button>
        <button type="button" class="q-btn" onClick={copy}>
          Copy the list
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={props.onDismiss}>
          Dismiss
        </button>
      </div>
    </section>
  );
}
