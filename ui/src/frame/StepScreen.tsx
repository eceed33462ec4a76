// The steps screen: the eyebrow and feature chips of the current step above
// the step's own screen, which its feature provides.

import { CATALOGUE, effectiveWorkspace, isFeatureShown, isOptional, mediaMatches } from '../core/workspace';
import { goToStep, runFeatureByKey } from '../core/actions';
import { NOT_YET, stepScreens } from '../core/handoff';
import { camerasWithoutClock } from '../core/job';
import { hasFolders, job, screen, step, updateJob } from '../core/state';
import { stepEyebrow, stepFoot, stepInfo, stepStatus, type Go } from '../core/steps';
import { facts, media, visible, workspaceContext } from '../core/view';

function follow(go: Go): void {
  if ('step' in go) goToStep(go.step);
  else screen.value = 'overview' in go ? 'overview' : 'browse';
}

/** The next button at the foot of every step, and the links that go on another way. */
function StepFoot({ n }: { n: number }) {
  const j = job.value;
  const foot = stepFoot(n, {
    facts: facts.value,
    locationOn: effectiveWorkspace(workspaceContext.value).parts.location,
    visible: visible.value,
    media: media.value,
    camerasUnset: camerasWithoutClock(j),
    hasPreviewsFolder: j.previewsFolder !== '',
  });
  return (
    <footer class="q-step-foot">
      <div class="q-row">
        <button
          type="button"
          class="q-btn q-btn-primary"
          disabled={foot.blocked !== ''}
          onClick={() => {
            const marks = foot.marks;
            if (marks !== null) updateJob((x) => (x.stepsDone.includes(marks) ? x : { ...x, stepsDone: [...x.stepsDone, marks] }));
            follow(foot.go);
          }}
        >
          {foot.label}
          <span aria-hidden="true"> →</span>
        </button>
        {foot.blocked && <span class="q-muted">{foot.blocked}</span>}
      </div>
      {foot.links.length > 0 && (
        <div class="q-row q-step-foot-links">
          {foot.links.map((l) => (
            <button type="button" class="q-link" key={l.label} onClick={() => follow(l.go)}>
              {l.label}
            </button>
          ))}
        </div>
      )}
    </footer>
  );
}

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
      {hasFolders.value && <StepFoot n={n} />}
    </section>
  );
}
