// The GPS-writing step: per camera what will be written and how much the
// page expects to match the tracks, the pins, the write with its failure
// list, and the protection of sensitive places.

import { useState } from 'preact/hooks';
import { activeFiles } from '../core/job';
import { busy, job, updateJob } from '../core/state';
import { counted } from '../core/text';
import { formatOffset } from './clockTime';
import { FailureList } from './FailureList';
import { protectionOf } from './gps';
import { chooseWriteMode, dismissFailures, recordFailures } from './prepare';
import { jobSources } from './jobFacts';
import { clipTrack, jobHasTrack } from './positions';
import { expectedMatch, gpsCount, gpsOutcome, gpsPlan, GPS_STEP, nothingToSave, protectFiles, saveGps, sensitiveStills } from './writeGps';
import './metadata.css';

function setProtection(change: Record<string, unknown>): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, protection: { ...protectionOf(j.kept), ...change } } }));
}

export function GpsStep() {
  const j = job.value;
  const plan = gpsPlan(j);
  const hasTrack = jobHasTrack(j);
  const sources = jobSources(j);
  const n = gpsCount(plan, hasTrack);
  const working = busy.value !== null;
  const clips = activeFiles(j).some((f) => f.kind === 'clip');
  const flown = clipTrack(j).length;
  const prot = protectionOf(j.kept);
  const sensitive = sensitiveStills(j, activeFiles(j).map((f) => f.path));
  const reasons = new Map<string, number>();
  for (const s of sensitive) reasons.set(s.reason, (reasons.get(s.reason) ?? 0) + 1);
  const [words, setWords] = useState(prot.words.join(', '));
  const outcome = gpsOutcome.value;

  return (
    <div class="q-meta-step">
      <p class="q-lede">Saves a position into each photo: from the GPS tracks with each camera's clock offset, or from a pin you set on the map.</p>
      {clips && <p class="q-muted">Video clips aren't changed here. Their positions go into the exports in the last step.</p>}
      {flown > 0 && <p class="q-muted">The drone clips' flight paths add {counted(flown, 'track point', 'track points')}.</p>}

      {plan.cameras.length > 0 && (
        <table class="q-table q-table-compact" aria-label="Cameras">
          <thead>
            <tr>
              <th>Camera</th>
              <th>Offset</th>
              <th>To write</th>
              <th>Expected to match</th>
            </tr>
          </thead>
          <tbody>
            {plan.cameras.map((c) => (
              <tr key={c.id}>
                <td>{c.label}</td>
                <td class="q-mono">{c.offset === null ? 'not set' : formatOffset(c.offset)}</td>
                <td>{c.stills.length}</td>
                <td>{c.offset === null ? '—' : c.stills.filter((f) => expectedMatch(f, j, sources)).length}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      {plan.pinned.length > 0 && <p>{plan.pinned.length} stills get a position you set by hand on the map step.</p>}
      <label class="q-check">
        <input type="checkbox" checked={j.kept.skipTagged !== false} onChange={(e) => updateJob((x) => ({ ...x, kept: { ...x.kept, skipTagged: (e.target as HTMLInputElement).checked } }))} />
        Leave files that already have GPS alone
      </label>

      <div class="q-meta-save">
        {n > 0 ? (
          <button type="button" class="q-btn q-btn-primary q-btn-large" disabled={working} onClick={() => void saveGps()}>
            Save positions to {counted(n, 'file', 'files')}
          </button>
        ) : (
          <p class="q-muted">{nothingToSave(plan, hasTrack)}</p>
        )}
        {outcome && <p class={`q-meta-outcome q-tone-${outcome.tone}`}>{outcome.text}</p>}
      </div>

      <FailureList
        title="Files the GPS couldn't be written to"
        failures={j.failures[GPS_STEP] ?? []}
        busy={working}
        onRetry={(paths) => void saveGps(paths)}
        onDismiss={() => dismissFailures(GPS_STEP)}
      />

      <section class="q-card" aria-labelledby="q-gps-sensitive">
        <h2 id="q-gps-sensitive">Sensitive locations</h2>
        <p>
          {sensitive.length > 0
            ? `${counted(sensitive.length, 'file is', 'files are')} protected: ${[...reasons].slice(0, 6).map(([r, k]) => `${k} ${r}`).join(', ')}.`
            : 'No files are sensitive yet.'}
        </p>
        <div class="q-meta-checks" role="radiogroup" aria-label="What a sensitive file keeps">
          <label class="q-check">
            <input type="radio" name="q-gps-mode" checked={prot.mode === 'round'} onChange={() => setProtection({ mode: 'round' })} />
            a position rounded to about 11 km
          </label>
          <label class="q-check">
            <input type="radio" name="q-gps-mode" checked={prot.mode === 'remove'} onChange={() => setProtection({ mode: 'remove' })} />
            no position at all
          </label>
        </div>
        <label class="q-field">
          <span>Words that mark a photo as sensitive</span>
          <input
            type="text"
            value={words}
            onInput={(e) => setWords((e.target as HTMLInputElement).value)}
            onBlur={() => setProtection({ words: words.split(',').map((w) => w.trim()).filter(Boolean) })}
          />
        </label>
        <label class="q-check">
          <input type="checkbox" checked={prot.inFiles} onChange={(e) => setProtection({ inFiles: (e.target as HTMLInputElement).checked })} />
          Also protect the GPS written into the photos themselves (done automatically after Write GPS)
        </label>
        {sensitive.length > 0 && prot.inFiles && (
          <div class="q-row">
            <button
              type="button"
              class="q-btn"
              disabled={working}
              onClick={async () => {
                const paths = sensitive.map((x) => x.f.path);
                if (!(await chooseWriteMode(paths))) return;
                recordFailures(GPS_STEP, await protectFiles(paths), paths);
              }}
            >
              Protect the photos now
            </button>
          </div>
        )}
      </section>
    </div>
  );
}
