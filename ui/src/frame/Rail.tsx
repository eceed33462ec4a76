// The left rail of a window: product name, search, the screens, the job's
// steps by group, the job buttons, the overlays and the footer.

import { hasFolders, isBusy, busy, screen, step, paletteOpen, customiseOpen, overlay, jobFilePath, exiftool, openProblemReport } from '../core/state';
import { railByGroup, media, catalogueCount, previewsExist, workspaceContext } from '../core/view';
import { keyLabel } from '../core/keys';
import { logEntries, lastWarnings } from '../core/log';
import { setTipsOn, tipsState } from '../settings/tips';
import { feature, isFeatureShown, PARTS, effectiveWorkspace } from '../core/workspace';
import { goToStep, handOver, newJob, newWindow, runFeatureByKey } from '../core/actions';
import { suggestFeature } from '../core/windows';
import { railEntries } from '../core/handoff';
import { counted } from '../core/text';
import { ProductMark, IconSearch, IconHome, IconGrid, IconList, IconFind, IconCard, IconPack, IconSpark } from '../core/Icons';
import type { RailStep } from '../core/steps';

export function Rail() {
  const folders = hasFolders.value;
  const scr = screen.value;
  return (
    <nav class="q-rail" aria-label="Job">
      <div class="q-brand">
        <ProductMark />
        <span class="q-brand-name">Quenwick</span>
      </div>

      <button type="button" class="q-rail-search" title="Go to any step, run an action or find a feature" onClick={() => (paletteOpen.value = true)}>
        <IconSearch />
        <span>Search</span>
        <kbd>{keyLabel('K')}</kbd>
      </button>

      <div class="q-rail-block">
        <RailLink icon={<IconHome />} current={scr === 'overview'} title={keyLabel('0')} onClick={() => (screen.value = 'overview')}>
          {folders ? 'Job overview' : 'Start'}
        </RailLink>
        {folders && (
          <>
            <RailLink icon={<IconGrid />} current={scr === 'browse'} title={`Pictures, map and touch up (${keyLabel('B')})`} onClick={() => (screen.value = 'browse')}>
              Browse, map &amp; touch up
            </RailLink>
            <RailLink icon={<IconList />} current={scr === 'files'} onClick={() => (screen.value = 'files')}>
              Every file
            </RailLink>
          </>
        )}
      </div>

      <div class="q-rail-steps">
        {railByGroup.value.map((g) => (
          <section class="q-rail-group" key={g.group} aria-label={g.group}>
            <h2 class="q-rail-group-title">{g.group}</h2>
            <ol>
              {g.steps.map((s) => (
                <li key={s.step}>
                  <StepButton s={s} current={scr === 'steps' && step.value === s.step} />
                  {s.step === 5 && <PickSelects />}
                </li>
              ))}
            </ol>
          </section>
        ))}
      </div>

      {folders && <HiddenNote />}
      {folders && (
        <button type="button" class="q-rail-quiet" onClick={() => (customiseOpen.value = true)}>
          Customise this job…
        </button>
      )}

      <div class="q-rail-jobs">
        <button type="button" class="q-btn q-btn-small" title="Start a new job (the current one is saved)" disabled={isBusy.value} onClick={() => void newJob()}>
          New job
        </button>
        <button type="button" class="q-btn q-btn-small" title="Open a job saved earlier (Pictures › Quenwick)" disabled={isBusy.value} onClick={() => handOver('open-job')}>
          Open…
        </button>
        <button
          type="button"
          class="q-btn q-btn-small"
          title={`Another Quenwick window, for a second job side by side (${keyLabel('N', true)})`}
          disabled={busy.value !== null}
          onClick={() => void newWindow()}
        >
          New window
        </button>
        <button
          type="button"
          class="q-btn q-btn-small"
          title="Bring another saved job's folders, tracks, pins, stars, touch-ups and keywords into this one"
          disabled={isBusy.value || !folders}
          onClick={() => handOver('merge')}
        >
          Merge…
        </button>
      </div>

      <div class="q-rail-block q-rail-list">
        <RailLink icon={<IconFind />} title={`Search every job's files (${keyLabel('F', true)})`} current={overlay.value === 'find'} onClick={() => (overlay.value = 'find')}>
          Find in all jobs <kbd>{keyLabel('F', true)}</kbd>
        </RailLink>
        <RailLink
          icon={<IconCard />}
          title="Copy cards and drives to two or more drives at once, every copy verified, with ASC MHL"
          current={overlay.value === 'offload'}
          onClick={() => (overlay.value = 'offload')}
        >
          Offload
        </RailLink>
        <RailLink
          icon={<IconPack />}
          title="Build and sign briefing packs for the crew's phones (production manager and coordinator)"
          current={overlay.value === 'briefing'}
          onClick={() => (overlay.value = 'briefing')}
        >
          Briefing packs
        </RailLink>
        <RailLink icon={<IconSpark />} current={scr === 'features'} onClick={() => (screen.value = 'features')}>
          Features <span class="q-rail-count">{catalogueCount}</span>
        </RailLink>
        {railEntries.value.map((e) => {
          const st = e.status?.();
          return (
            <RailLink key={e.id} icon={<e.icon />} current={scr === e.screen} onClick={() => (screen.value = e.screen)}>
              {e.label} {st && <span class={`q-rail-status q-tone-${st.tone}`}>{st.text}</span>}
            </RailLink>
          );
        })}
      </div>

      <RailFooter />
    </nav>
  );
}

function RailLink(props: { icon: preact.ComponentChildren; current?: boolean; title?: string; onClick: () => void; children: preact.ComponentChildren }) {
  return (
    <button type="button" class="q-rail-link" aria-current={props.current ? 'page' : undefined} title={props.title} onClick={props.onClick}>
      <span class="q-rail-icon">{props.icon}</span>
      <span class="q-rail-label">{props.children}</span>
    </button>
  );
}

function StepButton({ s, current }: { s: RailStep; current: boolean }) {
  return (
    <button
      type="button"
      class={`q-step is-${s.state}`}
      aria-current={current ? 'step' : undefined}
      title={s.number <= 9 ? keyLabel(String(s.number)) : undefined}
      data-step={s.step}
      data-state={s.state}
      onClick={() => goToStep(s.step)}
    >
      <span class="q-step-mark" aria-hidden="true">
        {s.state === 'done' ? '✓' : s.number}
      </span>
      <span class="q-step-body">
        <span class="q-step-title">{s.title}</span>
        {s.text && <span class="q-step-text">{s.text}</span>}
      </span>
    </button>
  );
}

function PickSelects() {
  const ctx = workspaceContext.value;
  if (!hasFolders.value || !media.value.stills || !isFeatureShown(feature('pick'), ctx)) return null;
  const ready = previewsExist.value;
  return (
    <button
      type="button"
      class="q-chip q-step-extra"
      title="Full-screen culling: stars, accept and discard, 100% focus checks"
      disabled={!ready}
      onClick={() => runFeatureByKey('pick')}
    >
      {ready ? 'Pick selects' : 'Pick selects (needs previews)'}
    </button>
  );
}

function HiddenNote() {
  const ctx = workspaceContext.value;
  const ws = effectiveWorkspace(ctx);
  const m = media.value;
  const hidden: string[] = [];
  if (!m.video && ctx.counts.clips > 0) hidden.push(counted(ctx.counts.clips, 'clip', 'clips'));
  if (!m.stills && ctx.counts.stills > 0) hidden.push(counted(ctx.counts.stills, 'still', 'stills'));
  for (const p of PARTS) if (!ws.parts[p.key]) hidden.push(p.name);
  if (hidden.length === 0) return null;
  return (
    <p class="q-rail-hidden">
      Hidden: {hidden.join(', ')}.{' '}
      <button type="button" class="q-link" onClick={() => (customiseOpen.value = true)}>
        Change
      </button>
    </p>
  );
}

function RailFooter() {
  const path = jobFilePath.value;
  const et = exiftool.value;
  const tipsOn = tipsState.value.on;
  return (
    <footer class="q-rail-footer">
      <p>
        {path ? <span title={`Saved as you work: ${path}`}>Autosaved</span> : <span>Not saved yet</span>}
        {et.state === 'ok' && <span> · ExifTool {et.version}</span>}
        {et.state === 'waiting' && <span> · Starting ExifTool…</span>}
      </p>
      {et.state === 'failed' && <p class="q-tone-error q-rail-error">{et.error}</p>}
      <p class="q-rail-footer-links">
        <button type="button" class="q-link" onClick={() => setTipsOn(!tipsOn)}>
          Hints and tips: {tipsOn ? 'on' : 'off'}
        </button>
        <button type="button" class="q-link" onClick={() => void suggestFeature()}>
          Suggest a feature
        </button>
        <button type="button" class="q-link" onClick={() => openProblemReport(lastWarnings(logEntries.value, 3).join('\n'))}>
          Report a problem
        </button>
      </p>
    </footer>
  );
}
