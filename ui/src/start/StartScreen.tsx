// The start screen of a window without a job: what the user shoots (first run),
// the ways to begin, the recent jobs and how a job goes.

import { useState } from 'preact/hooks';
import { prefs, prefsLoaded, savePrefs, type MediaChoice, type Prefs, type StartChoice } from '../settings/prefs';
import { recentJobs, recentLoaded } from '../settings/recent';
import { copySetupWanted, isBusy, overlay, screen } from '../core/state';
import { addFolders, handOver } from '../core/actions';
import { copySetupBlock } from '../core/handoff';
import { keyLabel } from '../core/keys';
import { ProductMark } from '../core/Icons';
import { openSite } from '../bridge/commands';
import { SITE_ADDRESS } from '../core/windows';
import { savedDate } from './dates';
import { firstRunPrefs } from './firstRun';
import './start.css';

export function StartScreen() {
  return (
    <section class="q-screen q-start" aria-labelledby="start-heading">
      <header class="q-start-hero">
        <h1 id="start-heading">Start a job</h1>
        <p class="q-lede">
          Quenwick gives every photo and clip a position, place names and credits, then saves them where Capture One, Lightroom
          and your editing apps read them. Keywords and captions you approve are there too: found on the computer for free, or
          written by Google's Gemini as an optional extra with your own key.
        </p>
      </header>

      {/* The rest waits for the settings files, so the first-run block never flashes and nothing jumps. */}
      {prefsLoaded.value && recentLoaded.value && <StartBody />}
    </section>
  );
}

function StartBody() {
  const busy = isBusy.value;
  const recent = recentJobs.value;
  const CopySetup = copySetupBlock.value;
  return (
    <>
      {!prefs.value.asked && <FirstRun />}

      {CopySetup && <CopySetup wanted={copySetupWanted.value} />}

      <div class="q-start-actions">
        <button type="button" class="q-btn q-btn-primary q-btn-large" disabled={busy} onClick={addFolders}>
          Add folders of photos and clips…
        </button>
        <button type="button" class="q-btn q-btn-large" disabled={busy} onClick={() => (overlay.value = 'offload')}>
          Offload cards…
        </button>
        <button type="button" class="q-btn q-btn-large" disabled={busy} onClick={() => handOver('open-job')}>
          Open a saved job…
        </button>
      </div>

      <p class="q-start-note">
        <strong>New job:</strong> choose the folders you copied off the cards; subfolders such as 100LEICA are included.{' '}
        <strong>Saved job:</strong> Quenwick saves each job as you work, in Pictures › Quenwick, one folder per job; the most
        recent are listed below.
      </p>

      {recent.length > 0 && (
        <section class="q-card q-recent" aria-labelledby="recent-heading">
          <h2 id="recent-heading">Recent jobs</h2>
          <ul class="q-recent-list">
            {recent.map((r) => (
              <li key={r.path} title={r.path}>
                <span class="q-recent-name">{r.name}</span>
                <span class="q-muted">saved {savedDate(r.savedAt)}</span>
                <button type="button" class="q-btn q-btn-small" onClick={() => handOver('open-recent', r.path)}>
                  Open
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section class="q-card q-howto" aria-labelledby="howto-heading">
        <h2 id="howto-heading">How a job goes</h2>
        <ol class="q-howto-list">
          <li>
            <strong>Files &amp; track.</strong> Add the card folders, and a GPS track if you have one. Subfolders are included.
          </li>
          <li>
            <strong>Location.</strong> Line up each camera's clock with the track, check the map, save the positions. No track?
            Pin files to places by hand, or skip this for now.
          </li>
          <li>
            <strong>Keywords &amp; captions.</strong> Describe the shoot, let Gemini tag the previews, approve them, save.
          </li>
          <li>
            <strong>Credits &amp; places.</strong> Your credit and copyright, and place names from the positions.
          </li>
          <li>
            <strong>Deliver.</strong> Import the stills into Capture One, Lightroom, Photo Mechanic, Apple Photos or your picture
            library (raws get XMP sidecars for Adobe apps); export import files for Resolve, Final Cut, Avid or Premiere.
          </li>
        </ol>
        <p class="q-muted">
          Location and keywords don't depend on each other, so do them in either order. Place names need positions first. Each
          job can show only what you use (Customise this job), every feature is listed under Features, and {keyLabel('K')} finds
          any step or feature by name.
        </p>
      </section>

      <footer class="q-start-footer">
        <ProductMark size={22} />
        <span>
          Quenwick, made by{' '}
          <button type="button" class="q-link" title={SITE_ADDRESS} onClick={() => void openSite(SITE_ADDRESS).catch(() => undefined)}>
            Brightfen
          </button>{' '}
          for photographers and film crews in the field
        </span>
      </footer>
    </>
  );
}

const MEDIA: { value: Exclude<MediaChoice, 'auto'>; label: string; text: string }[] = [
  { value: 'stills', label: 'Stills', text: 'Photos from stills cameras and drones' },
  { value: 'video', label: 'Video', text: 'Clips, cinema raw and sound files' },
  { value: 'both', label: 'Both', text: 'Stills and video on the same jobs' },
];

const START: { value: StartChoice; label: string; text: string }[] = [
  { value: 'essentials', label: 'The essentials', text: 'The main steps, plus Pick selects. Turn on more from Features as you need it.' },
  {
    value: 'everything',
    label: 'Everything',
    text: 'Every optional feature shown in its step: crew tracks, faces, logs, sensitive places and more.',
  },
];

function FirstRun() {
  const [draft, setDraft] = useState<Prefs>(prefs.value);
  const choose = (change: Partial<Prefs>) => {
    const next = { ...draft, ...change };
    setDraft(next);
    prefs.value = next; // in memory only until Save
  };
  return (
    <section class="q-card q-firstrun" aria-labelledby="firstrun-heading">
      <h2 id="firstrun-heading">What do you shoot?</h2>
      <p class="q-muted">Sets what new jobs show; change it any time</p>
      <div class="q-shoot-choices" role="radiogroup" aria-label="What do you shoot?">
        {MEDIA.map((m) => (
          <button type="button" role="radio" aria-checked={draft.media === m.value} class="q-shoot-choice" key={m.value} onClick={() => choose({ media: m.value })}>
            <strong>{m.label}</strong>
            <span>{m.text}</span>
          </button>
        ))}
      </div>
      <h3>How much to show at first</h3>
      <div class="q-shoot-choices q-shoot-choices-two" role="radiogroup" aria-label="How much to show at first">
        {START.map((s) => (
          <button type="button" role="radio" aria-checked={draft.start === s.value} class="q-shoot-choice" key={s.value} onClick={() => choose({ start: s.value })}>
            <strong>{s.label}</strong>
            <span>{s.text}</span>
          </button>
        ))}
      </div>
      <div class="q-row">
        <button type="button" class="q-btn q-btn-primary" onClick={() => void savePrefs(firstRunPrefs(draft))}>
          Save
        </button>
        <button type="button" class="q-btn q-btn-quiet" onClick={() => (screen.value = 'features')}>
          See every feature first
        </button>
      </div>
    </section>
  );
}
