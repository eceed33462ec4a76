// A window of the application: the rail, the current screen, the status bar,
// the layers above (palette, overlays, customise dialog) and the toasts.

import { useEffect } from 'preact/hooks';
import type { ComponentType } from 'preact';
import { Rail } from './Rail';
import { Palette } from './Palette';
import { Toasts } from './Toasts';
import { Overlays } from './Overlays';
import { StepScreen } from './StepScreen';
import { browseScreen, settingsScreen, frameSlots } from './handoff';
import { customiseOpen, hasFolders, screen } from './state';
import { startFrame } from './startup';
import { StartScreen } from '../start/StartScreen';
import { JobOverview } from '../start/JobOverview';
import { FilesScreen } from '../files/FilesScreen';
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
      {customiseOpen.value && slots.customise && <slots.customise />}
      <Palette />
      <Toasts />
    </div>
  );
}

function CurrentScreen() {
  const folders = hasFolders.value;
  const slots = frameSlots.value;
  switch (screen.value) {
    case 'overview':
      return folders ? <JobOverview /> : <StartScreen />;
    case 'files':
      return folders ? <FilesScreen /> : <StartScreen />;
    case 'browse':
      return folders ? <Provided screen={browseScreen.value} arrives="Browsing, the map and touch-ups arrive with the previews and picker." /> : <StartScreen />;
    case 'features':
      return <Provided screen={slots.features ?? null} arrives="The features screen arrives with the job workspace." />;
    case 'settings':
      return <Provided screen={settingsScreen.value} arrives="Gemini key and on-device model settings arrive with the tagging tools." />;
    case 'steps':
      return <StepScreen />;
  }
}

function Provided({ screen: S, arrives }: { screen: ComponentType | null; arrives: string }) {
  if (S) return <S />;
  return (
    <section class="q-screen">
      <div class="q-empty-panel">
        <strong>{arrives}</strong>
      </div>
    </section>
  );
}
