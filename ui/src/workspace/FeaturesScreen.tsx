// "Everything Quenwick can do": every feature of the catalogue, where it lives
// and whether this job shows it, with a way to go there and, for optional
// features, a switch for this job.

import { GROUPS } from '../core/steps';
import { customiseOpen, hasFolders, paletteOpen } from '../core/state';
import { runFeatureByKey } from '../core/actions';
import { previewsExist, workspaceContext } from '../core/view';
import { applyWorkspace } from './apply';
import {
  featureBadge, featureButton, featureGroups, featurePlace, hasShowCheckbox, isFeatureOn, withFeature, type Feature,
} from '../core/workspace';
import './workspace.css';

export function FeaturesScreen() {
  const ctx = workspaceContext.value;
  const job = { hasFolders: hasFolders.value, previewsExist: previewsExist.value };
  return (
    <section class="q-screen q-features">
      <header class="q-screen-head">
        <h1>Everything Quenwick can do</h1>
        <p class="q-lede">
          Every feature, where it lives and whether this job shows it. Switching a feature on adds it to its step; switching it off
          only tidies the step away, it never deletes anything. Features a job already uses always stay on.
        </p>
        <div class="q-row">
          <button type="button" class="q-btn" onClick={() => (customiseOpen.value = true)}>
            Customise this job…
          </button>
          <button type="button" class="q-btn q-btn-quiet" onClick={() => (paletteOpen.value = true)}>
            Search <kbd>Ctrl+K</kbd>
          </button>
        </div>
      </header>
      {featureGroups(GROUPS).map((g) => (
        <section key={g.title} class="q-features-group" aria-labelledby={`q-fg-${g.title}`}>
          <h2 id={`q-fg-${g.title}`}>{g.title}</h2>
          <div class="q-features-grid">
            {g.features.map((f) => (
              <FeatureCard key={f.key} feature={f} job={job} />
            ))}
          </div>
        </section>
      ))}
    </section>
  );
}

function FeatureCard({ feature: f, job }: { feature: Feature; job: { hasFolders: boolean; previewsExist: boolean } }) {
  const ctx = workspaceContext.value;
  const badge = featureBadge(f, ctx);
  const button = featureButton(f, job);
  const checkbox = hasShowCheckbox(f, ctx);
  return (
    <article class="q-panel q-feature-card">
      <header class="q-feature-head">
        <h3>{f.name}</h3>
        <span class={`q-badge q-badge-${badge.toLowerCase().replace(/\s+/g, '-')}`}>{badge}</span>
      </header>
      <p>{f.description}</p>
      <p class="q-muted q-feature-place">{featurePlace(f, ctx)}</p>
      <div class="q-row">
        <button type="button" class="q-btn q-btn-small" disabled={button.disabled} onClick={() => runFeatureByKey(f.key)}>
          {button.label}
        </button>
        {checkbox && (
          <label class="q-check">
            <input
              type="checkbox"
              checked={isFeatureOn(f.id, ctx)}
              onChange={(e) => applyWorkspace(withFeature(ctx, f.id, (e.target as HTMLInputElement).checked), ctx)}
            />
            Show in this job
          </label>
        )}
      </div>
    </article>
  );
}
