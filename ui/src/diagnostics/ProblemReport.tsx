// "Report a problem": a full-window panel with the report as it will be sent,
// the user's note, and two ways to send it: the user's own mail program, or
// the clipboard. The report is rebuilt on every change and always stays
// usable through the clipboard.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { app } from '../bridge';
import { openProblemReport } from '../bridge/commands';
import { appVersion } from '../core/windows';
import { problemText } from '../core/state';
import { Dialog } from '../core/Dialog';
import { logEntries, writeClipboard } from '../core/log';
import { SUPPORT_ADDRESS } from './gather';
import { copyReport, reportText, sendReport, type ReportBackend } from './problemReport';
import './diagnostics.css';

const backend: ReportBackend = {
  writeClipboard,
  openProblemReport: async (url) => void (await openProblemReport(url)),
};

export function ProblemReport({ onClose }: { onClose: () => void }) {
  const [version, setVersion] = useState<string | null>(null);
  const [home, setHome] = useState<string | null>(null);
  const [note, setNote] = useState('');
  const [outcome, setOutcome] = useState('');
  useEffect(() => {
    void appVersion().then((v) => setVersion(v ?? 'unknown'));
    app.homeFolder().then(setHome, () => setHome(null));
  }, []);
  const problem = problemText.value;
  const log = logEntries.value;
  // Rebuilt on every change; the time is the moment it is built.
  const report = useMemo(
    () => reportText({ version, userAgent: navigator.userAgent, problem, note, log, home }, new Date()),
    [version, problem, note, log, home],
  );
  return (
    <Dialog class="q-report" labelledBy="q-report-title" onClose={onClose}>
      <header class="q-report-head">
        <h2 id="q-report-title">Report a problem</h2>
        <button type="button" class="q-btn" onClick={onClose}>
          Close
        </button>
      </header>
      <p class="q-lede">
        Sends a plain-text report to {SUPPORT_ADDRESS} from your own mail app. Read it first: it holds the app's version, your
        system, what went wrong and the last lines of the activity log. No tracks, photos or file contents go in it; the log can
        name files, folders and the job, so check it before you send, and cut anything you'd rather keep private in the mail.
      </p>
      <label class="q-report-note">
        <span>What were you doing?</span>
        <textarea
          rows={3}
          value={note}
          placeholder="e.g. Adding a day from the phone over Wi-Fi; it stopped at 'Copying…'"
          onInput={(e) => setNote((e.target as HTMLTextAreaElement).value)}
        />
      </label>
      <pre class="q-report-preview" aria-label="The report" tabIndex={0}>
        {report}
      </pre>
      <div class="q-row">
        <button type="button" class="q-btn q-btn-primary" onClick={async () => setOutcome(await sendReport(report, SUPPORT_ADDRESS, version, backend))}>
          Open in your mail app…
        </button>
        <button type="button" class="q-btn" onClick={async () => setOutcome(await copyReport(report, SUPPORT_ADDRESS, backend))}>
          Copy the report
        </button>
      </div>
      {outcome && (
        <p class="q-report-outcome" role="status">
          {outcome}
        </p>
      )}
    </Dialog>
  );
}
