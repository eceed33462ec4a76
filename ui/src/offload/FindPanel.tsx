// The find-cards panel of a drive or folder offered as a source: the card folders found on it,
// ticked to add, whose drive it is, or the whole of it cloned.

import * as store from './store';
import './offload.css';
import './find.css';

export function FindPanel() {
  const p = store.findPanel.value!;
  const ticked = p.ticked.filter(Boolean).length;
  const ops = store.rules.value.convention.codes.operators;
  const set = (change: Partial<typeof p>) => (store.findPanel.value = { ...p, ...change });
  return (
    <section class="q-off-find" role="group" aria-labelledby="q-off-find-title">
      <h3 id="q-off-find-title">
        {p.name}{' '}
        <span class="q-off-muted">
          {p.searching
            ? 'Looking for card folders…'
            : p.found.length > 0
              ? `${p.found.length} card folder${p.found.length === 1 ? '' : 's'} found.`
              : 'no camera, sound or photo folders found on it.'}
        </span>
      </h3>
      {p.error && <p class="q-off-problem">The card folders couldn't be searched: {p.error}</p>}
      <ul class="q-off-found">
        {p.found.map((f, i) => (
          <li key={f.path}>
            <label class="q-off-check">
              <input type="checkbox" checked={p.ticked[i]} onChange={(e) => set({ ticked: p.ticked.map((t, j) => (j === i ? (e.target as HTMLInputElement).checked : t)) })} />
              <strong>{f.name}</strong> <span class="q-off-muted">{f.path}</span>
            </label>
          </li>
        ))}
      </ul>
      {ops.length > 0 && p.found.length > 0 && (
        <label class="q-off-field">
          Whose drive is this?
          <select value={p.owner} onChange={(e) => set({ owner: (e.target as HTMLSelectElement).value })}>
            <option value="">Not one person: use Field for each card</option>
            {ops.map((o) => (
              <option key={o.code} value={o.code}>
                {o.name ?? o.code} ({o.code})
              </option>
            ))}
          </select>
          <span class="q-off-muted"> The operator for any card Field can't place.</span>
        </label>
      )}
      <div class="q-off-actions">
        {p.found.length > 0 && (
          <button type="button" class="q-btn q-btn-primary" disabled={ticked === 0} onClick={store.addFound}>
            Add {ticked} to Sources
          </button>
        )}
        <button type="button" class={`q-btn${p.found.length === 0 && !p.searching ? ' q-btn-primary' : ''}`} disabled={p.searching} onClick={store.cloneWhole}>
          Clone the whole {p.whole ? 'drive' : 'folder'}
        </button>
        <button type="button" class="q-btn" onClick={() => (store.findPanel.value = null)}>
          Cancel
        </button>
      </div>
      <p class="q-off-muted q-off-small">
        A clone is copied exactly as it is, every folder and file, into a folder of its own name on each drive, and verified the same way. Folders
        aren't cards: they end "Verified on every drive", with no Safe to format.
      </p>
    </section>
  );
}
