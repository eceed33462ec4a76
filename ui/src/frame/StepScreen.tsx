// The steps screen: the eyebrow and feature chips of the current step above
// the step's own screen, which its feature provides.

import { CATALOGUE, isFeatureShown, isOptional, mediaMatches } from '../core/workspace';
import { runFeatureByKey } from '../core/actions';
import { NOT_YET, stepScreens } from '../core/handoff';
import { hasFolders, step } from '../core/state';
import { stepEyebrow, stepInfo, stepStatus } from '../core/steps';
import { facts, media, visible, workspaceContext } from '../core/view';

export function StepScreen() {
  const n = step.value;
  const ctx = workspaceContext.value;
  const info = stepInfo(n, media.value);
  const status = stepStatus(n, facts.value);
  const Screen = stepScreens.value[n];
  const stepFeatures = CATALOGUE.filter((f) => f.step === n && (!isOptional(f) || mediaMatches(f, media.value)));
  return (
    <section class="q-screen q-step-screen" aria-labelledby="step-heading">
      <header class="q-screen-head">
        <p class="q-eyebrow">{stepEyebrow(n, visible.value)}</p>
        <h1 id="step-heading">{info.title}</h1>
        {stepFeatures.length > 0 && (
          <div class="q-step-chips">
            <span class="q-muted">On this step:</span>
            {stepFeatures.map((f) =>
              isOptional(f) ? (
                <button type="button" class="q-chip" key={f.key} onClick={() => runFeatureByKey(f.key)}>
                  {isFeatureShown(f, ctx) ? f.name : `+ ${f.name}`}
                </button>
              ) : (
                <span class="q-chip q-chip-plain" key={f.key}>
                  {f.name}
                </span>
              ),
            )}
          </div>
        )}
      </header>
      {Screen ? (
        <Screen />
      ) : (
        <div class="q-empty-panel">
          <strong>{NOT_YET}</strong>
          {hasFolders.value && status.text && <span>Now: {status.text}</span>}
        </div>
      )}
    </section>
  );
}
