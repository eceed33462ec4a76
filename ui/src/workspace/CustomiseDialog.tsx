// "Customise this job": which media the job shows, which parts of the workflow
// are on and which optional features show. Every change writes the job's
// workspace; nothing in the files is deleted or switched off.

import { Sheet } from '../core/Dialog';
import { customiseOpen, showToast } from '../core/state';
import { workspaceContext } from '../core/view';
import { savePrefs } from '../settings/prefs';
import { applyWorkspace } from './apply';
import { dialogFeatures, effectiveWorkspace, mediaChoices, PARTS, prefsForNewJobs, withFeature, withMedia, withPart } from '../core/workspace';
import './workspace.css';

export function CustomiseDialog() {
  const ctx = workspaceContext.value;
  const ws = effectiveWorkspace(ctx);
  const close = () => (customiseOpen.value = false);
  return (
    <Sheet class="q-sheet q-customise" labelledBy="q-customise-title" onClose={close}>
      <h2 id="q-customise-title">Customise this job</h2>
      <p class="q-lede">Show only what you use. Nothing is deleted or switched off in the files, and anything this job already uses stays shown.</p>

      <fieldset>
        <legend>What this job shows</legend>
        {mediaChoices(ctx.counts).map((m) => (
          <label key={m.value} class="q-choice">
            <input type="radio" name="q-media" checked={ws.media === m.value} onChange={() => applyWorkspace(withMedia(ctx, m.value), ctx)} />
            <span>
              <strong>{m.label}</strong>
              <span class="q-muted">{m.description}</span>
            </span>
          </label>
        ))}
      </fieldset>

      <fieldset>
        <legend>Parts of the workflow</legend>
        {PARTS.map((p) => (
          <label key={p.key} class="q-choice">
            <input
              type="checkbox"
              checked={ws.parts[p.key]}
              onChange={(e) => applyWorkspace(withPart(ctx, p.key, (e.target as HTMLInputElement).checked), ctx)}
            />
            <span>
              <strong>{p.name}</strong>
              <span class="q-muted">{p.description}</span>
            </span>
          </label>
        ))}
      </fieldset>

      <fieldset>
        <legend>Optional features</legend>
        {dialogFeatures(ctx).map(({ feature: f, checked, inUse }) => (
          <label key={f.key} class="q-choice">
            <input
              type="checkbox"
              checked={checked}
              disabled={inUse}
              onChange={(e) => applyWorkspace(withFeature(ctx, f.id, (e.target as HTMLInputElement).checked), ctx)}
            />
            <span>
              <strong>{f.name}</strong>
              <span class="q-muted">{inUse ? 'in use in this job' : f.description}</span>
            </span>
          </label>
        ))}
      </fieldset>

      <footer class="q-row q-customise-foot">
        <button type="button" class="q-btn q-btn-primary" onClick={close}>
          Done
        </button>
        <button
          type="button"
          class="q-btn"
          onClick={() => {
            void savePrefs(prefsForNewJobs(ctx));
            showToast('New jobs will start like this one.');
          }}
        >
          Use these for new jobs
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => applyWorkspace(null, ctx)}>
          Back to my defaults
        </button>
      </footer>
    </Sheet>
  );
}
