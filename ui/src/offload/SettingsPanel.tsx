// The Offload settings panel: project, folder pattern, checksum, verification, the copies a
// card needs before it is Safe to format, and what happens when done. A production pack's
// rules lock it; every change is saved at once.

import { ALGORITHMS, FOLDER_PATTERNS, copiesLabel, type Algorithm } from './settings';
import { queue } from './queueState';
import * as store from './store';
import './offload.css';
import './settings.css';

const ALGORITHM_NAMES: Record<Algorithm, string> = {
  xxh64: 'xxHash64 (fast, the usual choice)',
  xxh128: 'xxHash128',
  md5: 'MD5 (slower; some post houses ask for it)',
  sha1: 'SHA-1 (slower)',
};

export function SettingsPanel({ onClose }: { onClose: () => void }) {
  const s = store.settings.value;
  const rules = store.rules.value;
  // While cards are copied the rules stay as the queued cards were given them.
  const copying = queue.value.running;
  const locked = rules.fromPack || copying;
  const pattern = FOLDER_PATTERNS.find((p) => p.template === s.template)?.name ?? 'Custom…';
  const next = store.nextName.value;
  const nextText = !next ? '' : next.path || (next.ok ? '' : next.problems.map((p) => p.message).join(' '));
  return (
    <section class="q-off-settings" aria-labelledby="q-off-settings-title">
      <div class="q-off-well-head">
        <h3 id="q-off-settings-title">Settings</h3>
        <span class="q-off-muted">
          {rules.fromPack
            ? `Set by ${rules.description}: its folder pattern and rules are used for every card.`
            : copying
              ? 'Fixed while cards are copied: each card in the queue is copied with the rules it was queued with.'
              : "Kept on this computer and used for every offload when there's no production pack."}
        </span>
        <button type="button" class="q-btn q-btn-quiet q-btn-small q-off-push" aria-label="Close settings" onClick={onClose}>
          ×
        </button>
      </div>
      <div class="q-off-settings-grid">
        <label class="q-off-field">
          Project
          <input type="text" value={s.project} disabled={locked} onInput={(e) => store.changeSettings({ project: (e.target as HTMLInputElement).value })} />
          <span class="q-off-muted q-off-small">Used as {'{production}'} in the folder pattern, and as the folder clones go into.</span>
        </label>
        <label class="q-off-field">
          Folder pattern
          <select
            value={pattern}
            disabled={locked}
            onChange={(e) => {
              const chosen = FOLDER_PATTERNS.find((p) => p.name === (e.target as HTMLSelectElement).value);
              if (chosen) store.changeSettings({ template: chosen.template });
            }}
          >
            {FOLDER_PATTERNS.map((p) => (
              <option key={p.name} value={p.name}>
                {p.name}
              </option>
            ))}
            <option value="Custom…">Custom…</option>
          </select>
          <input
            type="text"
            spellcheck={false}
            aria-label="Folder pattern template"
            value={s.template}
            disabled={locked}
            onChange={(e) => store.changeSettings({ template: (e.target as HTMLInputElement).value })}
          />
          {nextText && (
            <span class="q-off-small">
              Next card: <code>{nextText}</code>
            </span>
          )}
          <span class="q-off-muted q-off-small">
            Tokens: {'{date:YYYY-MM-DD} {date:YYYYMMDD} {card} {reel} {camera} {operator} {production} {counter:2}'}. A / starts a new folder.
          </span>
        </label>
        <label class="q-off-field">
          Checksum
          <select value={rules.algorithm} disabled={locked} onChange={(e) => store.changeSettings({ algorithm: (e.target as HTMLSelectElement).value as Algorithm })}>
            {ALGORITHMS.map((a) => (
              <option key={a} value={a}>
                {ALGORITHM_NAMES[a]}
              </option>
            ))}
          </select>
        </label>
        <label class="q-off-field">
          Verify
          <select
            value={rules.fullVerify ? 'card' : 'drives'}
            disabled={locked}
            onChange={(e) => store.changeSettings({ fullVerify: (e.target as HTMLSelectElement).value === 'card' })}
          >
            <option value="card">Drives and the card (most thorough)</option>
            <option value="drives">Drives only (faster)</option>
          </select>
        </label>
        <label class="q-off-field">
          Safe to format after
          <select value={String(rules.copies)} disabled={locked} onChange={(e) => store.changeSettings({ copies: Number((e.target as HTMLSelectElement).value) })}>
            {[1, 2, 3, 4].map((n) => (
              <option key={n} value={String(n)}>
                {copiesLabel(n)}
              </option>
            ))}
          </select>
        </label>
        <fieldset class="q-off-field">
          <legend>When done</legend>
          <label class="q-off-check">
            <input type="checkbox" checked={s.ejectWhenSafe} disabled={locked} onChange={(e) => store.changeSettings({ ejectWhenSafe: (e.target as HTMLInputElement).checked })} />{' '}
            Eject each card once it's Safe to format
          </label>
          <label class="q-off-check">
            <input type="checkbox" checked={s.chime} disabled={locked} onChange={(e) => store.changeSettings({ chime: (e.target as HTMLInputElement).checked })} /> A sound
            when the queue finishes
          </label>
        </fieldset>
      </div>
    </section>
  );
}
