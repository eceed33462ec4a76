// The row of "Ready for Capture One" that copies the previews of the best frames into a
// folder of selects for a client or for social media, then shows that folder.

import { useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { copySelects, revealInFinder } from '../bridge/commands';
import { addLog } from '../core/log';
import { busy, job, jobFilePath, runTask } from '../core/state';
import { maxPxOf } from '../previews/previews';
import type { KeywordRecord } from './keywordStore';
import { DEFAULT_THRESHOLD, SELECT_THRESHOLDS, selectItems, selectsCopied, selectsFolder, thresholdLabel } from './selects';

const reveal = (folder: string) =>
  revealInFinder(folder).catch((e: unknown) => addLog(`Couldn't show ${folder} in the file manager: ${errorText(e)}`, 'warn'));

export function SelectsRow({ records }: { records: ReadonlyMap<string, KeywordRecord> }) {
  const [threshold, setThreshold] = useState(DEFAULT_THRESHOLD);
  const [outcome, setOutcome] = useState<{ text: string; tone: 'ok' | 'error'; folder?: string } | null>(null);
  const j = job.value;
  const items = selectItems(j, records, threshold);
  const dest = selectsFolder(j, jobFilePath.value, threshold);

  const copy = async () => {
    if (!dest || items.length === 0) return;
    try {
      const count = await runTask('Copying selects', () => copySelects(items, dest));
      const text = selectsCopied(count, dest, maxPxOf(j.kept));
      addLog(text);
      setOutcome({ text, tone: 'ok', folder: dest });
      await reveal(dest);
    } catch (e) {
      const text = `Couldn't copy the selects: ${errorText(e)}`;
      addLog(text, 'error');
      setOutcome({ text, tone: 'error' });
    }
  };

  return (
    <div class="q-selects">
      <div class="q-meta-save">
        <span>Selects for the client or social:</span>
        <select aria-label="Stars of the selects" value={String(threshold)} onChange={(e) => setThreshold(Number((e.target as HTMLSelectElement).value))}>
          {SELECT_THRESHOLDS.map((n) => (
            <option key={n} value={String(n)}>
              {thresholdLabel(n)}
            </option>
          ))}
        </select>
        <button type="button" class="q-btn" disabled={items.length === 0 || !dest || busy.value !== null} onClick={() => void copy()}>
          Copy {items.length} preview JPEGs
        </button>
        <span class="q-muted">Star frames in Keywords &amp; captions (keys 1–5).</span>
      </div>
      {outcome && (
        <p class={`q-meta-outcome q-tone-${outcome.tone}`}>
          {outcome.text}
          {outcome.folder && (
            <>
              {' '}
              <button type="button" class="q-link" onClick={() => void reveal(outcome.folder!)}>
                Show in file manager
              </button>
            </>
          )}
        </p>
      )}
    </div>
  );
}
