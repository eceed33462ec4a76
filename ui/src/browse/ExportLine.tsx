// An export's summary where it was run, with the link that shows the first JPEG written.
import { revealInFinder } from '../bridge/commands';
import type { ExportSummary } from './runExport';

export function ExportLine({ summary }: { summary: ExportSummary }) {
  return (
    <p class={`q-browse-export is-${summary.tone}`} role="status">
      <span>{summary.text}</span>
      {summary.show && (
        <button type="button" class="q-link" onClick={() => void revealInFinder(summary.show).catch(() => undefined)}>
          Show in file manager
        </button>
      )}
    </p>
  );
}
