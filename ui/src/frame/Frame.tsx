// A window of the application: the rail, the current screen, the status bar,
// the layers above (palette, overlays, customise dialog) and the toasts. The
// screens come from their features through the hand-over registry.

import { useEffect } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { Rail } from './Rail';
import { Palette } from './Palette';
import { Toasts } from './Toasts';
import { Overlays } from './Overlays';
import { StepScreen } from './StepScreen';
import { frameDialogs, frameSlots, NOT_YET, screens } from '../core/handoff';
import { customiseOpen, hasFolders, screen, type Screen } from '../core/state';
import { startFrame } from './startup';
import './frame.css';

let started = false;

export function Frame() {
  useEffect(() => {
    if (started) return;
    started = true;
    startFrame();
  }, []);
  const slots = frameSlots.value;
  return (
    <div class="q-window">
      <Rail />
      <div class="q-main">
        {slots.banner && <slots.banner />}
        <main class="q-content" id="q-content">
          <CurrentScreen />
        </main>
        {slots.statusBar && <slots.statusBar />}
      </div>
      <Overlays />
      {Object.entries(frameDialogs.value).map(([id, D]) => (
        <D key={id} />
      ))}
      {customiseOpen.value && slots.customise && <slots.customise />}
      <Palette />
      <Toasts />
    </div>
  );
}

function CurrentScreen() {
  const folders = hasFolders.value;
  const provided = screens.value;
  const scr = screen.value;
  if (scr === 'steps') return <StepScreen />;
  // The job's own screens need its folders; before that the start screen stands in.
  const name = !folders && (scr === 'overview' || scr === 'files' || scr === 'browse') ? 'start' : scr;
  return <Provided screen={provided[name] ?? null} heading={HEADINGS[name]} />;
}

/** The heading of a screen whose feature hasn't landed. */
const HEADINGS: Record<Exclude<Screen, 'steps'> | 'start', string> = {
  start: 'Start a job',
  overview: 'Job overview',
  files: 'Every file',
  browse: 'Browse, map & touch up',
  features: 'Features',
  settings: 'Gemini key',
};

function Provided({ screen: S, heading }: { screen: ComponentType | null; heading: string }) {
  if (S) return <S />;
  return (
    <section class="q-screen" aria-labelledby="q-screen-heading">
      <header class="q-screen-head">
        <h1 id="q-screen-heading">{heading}</h1>
      </header>
      <div class="q-empty-panel">
        <strong>{NOT_YET}</strong>
      </div>
    </section>
  );
}
