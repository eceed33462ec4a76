// The credits and places step: who made the stills (for the job, per camera
// or per card), the usage lines, what to write, and the write with its
// failure list.

import { useEffect } from 'preact/hooks';
import { activeFiles, baseName, folderOf } from '../core/job';
import { busy, job, updateJob } from '../core/state';
import { counted } from '../core/text';
import { creditSettings, type Credits } from './credits';
import { cameraKeyOf } from './grouping';
import { credits, loadCredits, setCredit } from './creditsStore';
import { FailureList } from './FailureList';
import { PlaceGroups } from './PlaceGroups';
import { dismissFailures } from './prepare';
import { creditItems, creditsOutcome, CREDITS_STEP, saveCredits } from './writeCredits';
import './metadata.css';

const FIELDS: { key: keyof Credits; label: string; example: string }[] = [
  { key: 'creator', label: 'Photographer', example: 'Full name' },
  { key: 'credit', label: 'Credit line', example: 'e.g. Name / Agency' },
  { key: 'copyright', label: 'Copyright notice', example: 'e.g. © {year} Full Name. All rights reserved.' },
  { key: 'usageTerms', label: 'Usage terms', example: 'e.g. Licensed use only. Contact for permissions.' },
  { key: 'email', label: 'Email', example: '' },
  { key: 'website', label: 'Website', example: 'https://' },
];

function setKept(change: Record<string, unknown>): void {
  updateJob((j) => ({ ...j, kept: { ...j.kept, ...change } }));
}

function setMapEntry(key: 'cameraCredit' | 'cardCredit', id: string, value: string): void {
  updateJob((j) => {
    const cur = creditSettings(j.kept)[key];
    const next = { ...cur };
    if (value.trim()) next[id] = value;
    else delete next[id];
    return { ...j, kept: { ...j.kept, [key]: next } };
  });
}

/** The job's reference, the same field here and in the overview's setup block. */
export function ReferenceField(props: { onEdit?: () => void }) {
  return (
    <label class="q-field">
      <span>Job or client reference</span>
      <input
        type="text"
        value={job.value.reference}
        placeholder="This job only"
        onInput={(e) => {
          props.onEdit?.();
          updateJob((x) => ({ ...x, reference: (e.target as HTMLInputElement).value }));
        }}
      />
    </label>
  );
}

export function CreditsStep() {
  useEffect(() => {
    void loadCredits();
  }, []);
  const j = job.value;
  const c = credits.value;
  const s = creditSettings(j.kept);
  const items = creditItems(j, c);
  const failures = j.failures[CREDITS_STEP] ?? [];
  const working = busy.value !== null;
  const stills = activeFiles(j).filter((f) => f.kind === 'still');
  // One line per whole camera (its parts split by day share it), kept by camera key.
  const cameraIds = [...new Map(stills.map((f) => [cameraKeyOf(f.camera), f.camera])).entries()];
  const cameraLabel = (id: string) => (j.cameras.find((x) => x.id === id)?.label ?? id).replace(/, (before|from) .*$/, '');
  const cards = [...new Set(stills.map((f) => folderOf(f.path)))];
  const withPlaces = stills.filter((f) => f.place !== null).length;
  const outcome = creditsOutcome.value;
  const label = s.writePlaces ? `Save credits and places to ${counted(items.length, 'file', 'files')}` : `Save credits to ${counted(items.length, 'file', 'files')}`;

  return (
    <div class="q-meta-step">
      <p class="q-lede">
        Who made each photo and where it was taken, written into the files for your photo app, agencies and clients.
      </p>

      <section class="q-card" aria-labelledby="q-credits-head">
        <h2 id="q-credits-head">Credits</h2>
        <div class="q-meta-grid">
          {FIELDS.map((f) => (
            <label class="q-field" key={f.key}>
              <span>{f.label}</span>
              <input type="text" value={c[f.key]} placeholder={f.example} onInput={(e) => setCredit(f.key, (e.target as HTMLInputElement).value)} />
            </label>
          ))}
          <ReferenceField />
        </div>
        <p class="q-muted">{'{year}'} in the copyright notice becomes the year each photo was taken; {'{photographer}'} becomes that file's photographer.</p>
      </section>

      {(cameraIds.length > 1 || cards.length > 1) && (
        <section class="q-card" aria-labelledby="q-credits-who">
          <h2 id="q-credits-who">Photographer per camera or card</h2>
          <p class="q-muted">Leave a line empty to use the photographer above. A card's name wins over its camera's.</p>
          <table class="q-table q-table-compact q-meta-who">
            <tbody>
              {cameraIds.map(([key, id]) => (
                <tr key={`c${key}`}>
                  <td>{cameraLabel(id)}</td>
                  <td>
                    <input
                      type="text"
                      aria-label={`Photographer for ${cameraLabel(id)}`}
                      value={s.cameraCredit[key] ?? ''}
                      placeholder={c.creator || 'Full name'}
                      onInput={(e) => setMapEntry('cameraCredit', key, (e.target as HTMLInputElement).value)}
                    />
                  </td>
                </tr>
              ))}
              {cards.length > 1 &&
                cards.map((folder) => (
                  <tr key={`f${folder}`}>
                    <td title={folder}>Card {baseName(folder)}</td>
                    <td>
                      <input
                        type="text"
                        aria-label={`Photographer for card ${baseName(folder)}`}
                        value={s.cardCredit[folder] ?? ''}
                        placeholder={c.creator || 'Full name'}
                        onInput={(e) => setMapEntry('cardCredit', folder, (e.target as HTMLInputElement).value)}
                      />
                    </td>
                  </tr>
                ))}
            </tbody>
          </table>
        </section>
      )}

      <PlaceGroups />

      <section class="q-card" aria-labelledby="q-credits-what">
        <h2 id="q-credits-what">What to write</h2>
        <div class="q-meta-checks">
          <label class="q-check">
            <input type="checkbox" checked={s.writeCredits} onChange={(e) => setKept({ writeCredits: (e.target as HTMLInputElement).checked })} />
            Write credits
          </label>
          <label class="q-check">
            <input type="checkbox" checked={s.writePlaces} onChange={(e) => setKept({ writePlaces: (e.target as HTMLInputElement).checked })} />
            Write place names
          </label>
          {s.writePlaces && (
            <label class="q-check">
              <input
                type="checkbox"
                checked={s.locationKeyword}
                onChange={(e) => setKept({ locationKeyword: (e.target as HTMLInputElement).checked })}
              />
              Also add the named place (estate, camp, park) as a keyword
            </label>
          )}
          <label class="q-check">
            <input type="checkbox" checked={s.keepExisting} onChange={(e) => setKept({ keepExisting: (e.target as HTMLInputElement).checked })} />
            Don't replace values already in the files
          </label>
          <p class="q-muted">
            Leica and Phase One cameras can store an artist and copyright set in the camera menu. Leave the box above unticked to
            replace those with the template.
          </p>
        </div>
        {s.writePlaces && <p class="q-muted">{withPlaces > 0 ? `${counted(withPlaces, 'file has', 'files have')} place names to write.` : 'No place names found yet.'}</p>}
      </section>

      <div class="q-meta-save">
        {items.length > 0 ? (
          <button type="button" class="q-btn q-btn-primary q-btn-large" disabled={working} onClick={() => void saveCredits()}>
            {label}
          </button>
        ) : (
          <p class="q-muted">
            Fill in the credits above{s.writePlaces ? ', or look up places first' : ''}. This step is optional: you can carry on without it.
          </p>
        )}
        {outcome && <p class={`q-meta-outcome q-tone-${outcome.tone}`}>{outcome.text}</p>}
      </div>

      <FailureList
        title="Files the credits and places couldn't be written to"
        failures={failures}
        busy={working}
        onRetry={(paths) => void saveCredits(paths)}
        onDismiss={() => dismissFailures(CREDITS_STEP)}
      />
    </div>
  );
}
