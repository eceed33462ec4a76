// The tracks of the job on step 0: the list with who carried each, the buttons
// that add tracks, the offer of Quenwick Field days that match the job and the
// field folder line.

import { useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { addLog } from '../core/log';
import { job } from '../core/state';
import { savedTracks } from '../core/job';
import { counted } from '../core/text';
import { chosenFieldFolder, chooseFieldFolder, declineOffer, fieldInfo, forgetFieldFolder, shownOffer, useFieldDays } from './field';
import { fieldFolderText, offerText } from './fieldDays';
import { askCarrier, chooseCrewTrack, chooseGpxTracks, chooseTimeline, removeTrack, setCarriedBy, unavailableTracks } from './tracks';
import './tracks.css';

const report = (what: string) => (e: unknown) => addLog(`${what}: ${errorText(e)}`, 'error');

function when(start?: number, end?: number): string {
  if (start === undefined || end === undefined) return '';
  const f = (t: number) => new Date(t * 1000).toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
  return `${f(start)} – ${f(end)}`;
}

function CarrierField({ path, value }: { path: string; value: string }) {
  const [text, setText] = useState(value);
  return (
    <input
      class="q-track-carrier"
      type="text"
      value={text}
      placeholder="Who carried it?"
      aria-label={`Who carried ${path.slice(path.lastIndexOf('/') + 1)}`}
      onInput={(e) => setText((e.target as HTMLInputElement).value)}
      onChange={() => setCarriedBy(path, text)}
    />
  );
}

function FieldOffer() {
  const days = shownOffer.value;
  const [busy, setBusy] = useState(false);
  if (days.length === 0) return null;
  const o = offerText(days);
  return (
    <section class="q-field-offer" aria-label="Quenwick Field days">
      <strong>{o.heading}</strong>
      <span class="q-field-offer-days">{o.days}</span>
      <p class="q-muted">
        {o.brings} {o.from} {o.waiting}
      </p>
      <div class="q-row">
        <button
          type="button"
          class="q-btn q-btn-primary q-btn-small"
          disabled={o.ready === 0 || busy}
          onClick={() => {
            setBusy(true);
            useFieldDays(days)
              .catch(report("Couldn't add the Quenwick Field days"))
              .finally(() => setBusy(false));
          }}
        >
          {o.button}
        </button>
        <button type="button" class="q-btn q-btn-quiet q-btn-small" onClick={declineOffer}>
          Not now
        </button>
      </div>
    </section>
  );
}

function FieldFolderLine() {
  const info = fieldInfo.value;
  const chosen = chosenFieldFolder.value;
  return (
    <p class="q-field-line q-muted">
      {fieldFolderText(info)}{' '}
      <button type="button" class="q-link" onClick={() => void chooseFieldFolder().catch(report("Couldn't use that folder for Quenwick Field"))}>
        {chosen ? 'Choose another folder…' : 'Choose folder…'}
      </button>
      {chosen && (
        <>
          {' · '}
          <button type="button" class="q-link" onClick={() => void forgetFieldFolder()}>
            Use the default folder again
          </button>
        </>
      )}
    </p>
  );
}

function WhoseTrack() {
  const paths = askCarrier.value;
  if (paths.length === 0) return null;
  const byPath = new Map(job.value.tracks.map((t) => [t.path, t]));
  return (
    <div class="q-warning q-whose-track" role="group" aria-label="Whose track">
      <strong>{paths.length === 1 ? 'Whose track is this?' : 'Whose tracks are these?'}</strong>
      {paths.map((p) => (
        <label class="q-row" key={p}>
          <span class="q-mono">{p.slice(p.lastIndexOf('/') + 1)}</span>
          <CarrierField path={p} value={byPath.get(p)?.carriedBy ?? ''} />
        </label>
      ))}
      <button type="button" class="q-btn q-btn-small" onClick={() => (askCarrier.value = [])}>
        Done
      </button>
    </div>
  );
}

export function TracksPanel() {
  const j = job.value;
  const listed = new Map(j.tracks.map((t) => [t.path, t]));
  const saved = savedTracks(j);
  const missing = unavailableTracks.value;
  return (
    <section class="q-card q-tracks" aria-labelledby="tracks-heading">
      <div class="q-card-head">
        <h2 id="tracks-heading">Tracks</h2>
        <span class="q-muted">{saved.length === 0 ? 'No track yet' : counted(saved.length, 'track', 'tracks')}</span>
      </div>
      {saved.length > 0 && (
        <table class="q-table q-table-compact">
          <thead>
            <tr>
              <th>File</th>
              <th>Points</th>
              <th>Time</th>
              <th>Carried by</th>
              <th>
                <span class="q-sr">Remove</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {saved.map((s) => {
              const t = listed.get(s.path);
              const why = missing.get(s.path);
              return (
                <tr key={s.path} class={t ? '' : 'q-track-missing'}>
                  <td>
                    <span class="q-mono" title={s.path}>
                      {s.path.slice(s.path.lastIndexOf('/') + 1)}
                    </span>
                    <span class="q-muted"> · {s.kind === 'timeline' ? 'Timeline' : 'GPX'}</span>
                  </td>
                  {t ? (
                    <>
                      <td>{t.points.toLocaleString()}</td>
                      <td class="q-nowrap">{when(t.start, t.end)}</td>
                    </>
                  ) : (
                    <td colSpan={2} class="q-tone-warning">
                      {why ? `Can't be read now: ${why}` : 'Reading…'}
                    </td>
                  )}
                  <td>
                    <CarrierField key={`${s.path}:${s.carriedBy ?? ''}`} path={s.path} value={s.carriedBy ?? ''} />
                  </td>
                  <td>
                    <button type="button" class="q-link" onClick={() => removeTrack(s.path)} aria-label={`Remove ${s.path.slice(s.path.lastIndexOf('/') + 1)}`}>
                      Remove
                    </button>
                  </td>
                </tr>
              );
            })}
          </tbody>
        </table>
      )}
      <WhoseTrack />
      <div class="q-row q-tracks-add">
        <button type="button" class="q-btn" onClick={() => void chooseGpxTracks().catch(report("Couldn't add the tracks"))}>
          Add GPX tracks…
        </button>
        <button type="button" class="q-btn" onClick={() => void chooseTimeline().catch(report("Couldn't add the Timeline export"))}>
          Add a Google Maps Timeline export…
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => void chooseCrewTrack().catch(report("Couldn't add the track"))}>
          Add a crew member's track…
        </button>
      </div>
      <FieldOffer />
      <FieldFolderLine />
    </section>
  );
}
