// The overview's "Set up this job" block: the job's client and reference, the credits kept for
// the next job, and where the metadata of raw stills goes. Each field is the same one its step
// edits; the rest of the credits and the photographer per camera or card stay in their step.

import { useEffect, useState } from 'preact/hooks';
import { goToStep } from '../core/actions';
import { activeFiles } from '../core/job';
import { job, updateJob } from '../core/state';
import { ReferenceField } from '../metadata/CreditsStep';
import { credits, loadCredits, setCredit } from '../metadata/creditsStore';
import { setStillWrite } from '../metadata/StillsDelivery';
import { writeSettings } from '../metadata/targets';
import { readPresets } from '../shootreport/presets';

// The credits asked here; the rest are in the Credits step.
const CREDIT_FIELDS: { key: 'creator' | 'copyright'; label: string; example: string }[] = [
  { key: 'creator', label: 'Photographer', example: 'Full name' },
  { key: 'copyright', label: 'Copyright notice', example: '© {year} Full Name' },
];

export function JobSetup(props: { onEdit: () => void; onClose: (done: boolean) => void }) {
  const [clients, setClients] = useState<string[]>([]);
  useEffect(() => {
    void loadCredits();
    readPresets().then(
      (presets) => setClients(presets.map((p) => p.name).filter((n) => n.trim() !== '')),
      () => setClients([]),
    );
  }, []);
  const j = job.value;
  const c = credits.value;
  const stills = activeFiles(j).some((f) => f.kind === 'still');
  const mode = writeSettings(j.kept).stillWrite;
  const edit = (change: () => void) => {
    props.onEdit();
    change();
  };
  return (
    <section class="q-card q-setup" aria-labelledby="setup-heading">
      <header class="q-card-head">
        <h2 id="setup-heading">Set up this job</h2>
      </header>
      <div class="q-setup-grid">
        <label class="q-field">
          <span>Client</span>
          <input
            type="text"
            list="q-setup-clients"
            value={j.client}
            placeholder="Who the job is for"
            onInput={(e) => edit(() => updateJob((x) => ({ ...x, client: (e.target as HTMLInputElement).value })))}
          />
          <datalist id="q-setup-clients">
            {clients.map((n) => (
              <option key={n} value={n} />
            ))}
          </datalist>
        </label>
        <ReferenceField onEdit={props.onEdit} />
        {CREDIT_FIELDS.map((f) => (
          <label class="q-field" key={f.key}>
            <span>{f.label}</span>
            <input type="text" value={c[f.key]} placeholder={f.example} onInput={(e) => edit(() => setCredit(f.key, (e.target as HTMLInputElement).value))} />
          </label>
        ))}
      </div>
      {stills && (
        <div class="q-meta-checks" role="radiogroup" aria-labelledby="q-setup-still-head">
          <span class="q-setup-label" id="q-setup-still-head">
            Where the metadata of raw files goes
          </span>
          <label class="q-check">
            <input type="radio" name="q-setup-still-write" checked={mode === 'inside'} onChange={() => edit(() => setStillWrite('inside'))} />
            Write metadata into the raw files
          </label>
          <label class="q-check">
            <input type="radio" name="q-setup-still-write" checked={mode === 'sidecar'} onChange={() => edit(() => setStillWrite('sidecar'))} />
            Write XMP sidecars beside them (the raws stay exactly as offloaded)
          </label>
        </div>
      )}
      <p class="q-muted">
        The credit line, usage terms, a photographer per camera or card, and place names are in{' '}
        <button type="button" class="q-link" onClick={() => goToStep(4)}>
          Credits &amp; places
        </button>
        .
      </p>
      <div class="q-row">
        <button type="button" class="q-btn q-btn-primary" onClick={() => props.onClose(true)}>
          Done
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => props.onClose(false)}>
          Skip for now
        </button>
      </div>
    </section>
  );
}
