// Step 5, "Make previews": how many stills have their preview and clips their pictures, the
// button that makes the rest, and the files that got none with the reason.

import { useState } from 'preact/hooks';
import { errorText } from '../bridge';
import { activeFiles } from '../core/job';
import { backgroundPreviews, busy, job } from '../core/state';
import { num } from '../core/text';
import { keywordStore } from '../jobs/keywordStore';
import { framesPerMinOf } from './clipFrames';
import { recordedError } from './previews';
import { lastRun, makePreviews } from './run';
import './previews.css';

const SHOWN_FAILURES = 50;

export function PreviewsStep() {
  const j = job.value;
  const stills = activeFiles(j).filter((f) => f.kind === 'still');
  const clips = activeFiles(j).filter((f) => f.kind === 'clip');
  const withPreview = stills.filter((f) => f.preview).length;
  const clipsWithFrames = clips.filter((f) => f.preview).length;
  // A clip's reason stays shown while its pictures are missing or were not brought up to date.
  const failures = [...stills.filter((f) => !f.preview), ...clips]
    .map((f) => ({ name: f.name, error: recordedError(keywordStore.value.previews, f.path) }))
    .filter((f) => f.error !== '');
  const background = backgroundPreviews.value;
  const working = busy.value !== null;
  const [result, setResult] = useState<{ text: string; tone: 'ok' | 'warning' | 'error' } | null>(null);

  async function run() {
    setResult(null);
    try {
      const text = await makePreviews();
      setResult({ text, tone: lastRun.value && lastRun.value.failed > 0 ? 'warning' : 'ok' });
    } catch (e) {
      setResult({ text: errorText(e), tone: 'error' });
    }
  }

  return (
    <div class="q-previews-step">
      <p class="q-lede">
        Makes a preview JPEG of every still in the previews folder: the picture the camera stored in the file when it is large enough, the
        camera's JPEG beside a raw file, or a picture decoded from the raw itself. Then every clip gets still frames spread over its length
        ({num(framesPerMinOf(j.kept))} a minute, 3 to 60), and every sound recording a picture of its waveform. Keywords, picking and the
        shoot report work from these.
      </p>
      <dl class="q-previews-counts">
        <div>
          <dt>Stills with a preview</dt>
          <dd data-testid="previews-made">
            {num(withPreview)} of {num(stills.length)}
          </dd>
        </div>
        {clips.length > 0 && (
          <div>
            <dt>Clips with pictures</dt>
            <dd data-testid="clips-framed">
              {num(clipsWithFrames)} of {num(clips.length)}
            </dd>
          </div>
        )}
        <div>
          <dt>Previews folder</dt>
          <dd class="q-mono">{j.previewsFolder || 'not set'}</dd>
        </div>
      </dl>
      {background && (
        <p class="q-muted" role="status">
          Making previews in the background: {num(background.done)} of {num(background.total)}.
        </p>
      )}
      <div class="q-previews-actions">
        <button
          type="button"
          class="q-btn q-btn-primary q-btn-large"
          disabled={working || !j.previewsFolder || stills.length + clips.length === 0}
          onClick={() => void run()}
        >
          Make previews
        </button>
        {!j.previewsFolder && <p class="q-muted">Choose a previews folder for this job first.</p>}
        {result && (
          <p class={`q-previews-result is-${result.tone}`} role="status">
            {result.text}
          </p>
        )}
      </div>
      {failures.length > 0 && (
        <section class="q-card" aria-labelledby="q-previews-failed">
          <h2 id="q-previews-failed">Files without a preview ({num(failures.length)})</h2>
          <ul class="q-previews-failures">
            {failures.slice(0, SHOWN_FAILURES).map((f) => (
              <li key={f.name}>
                <span class="q-mono">{f.name}</span>: {f.error}
              </li>
            ))}
          </ul>
          {failures.length > SHOWN_FAILURES && <p class="q-muted">The activity log lists them all.</p>}
        </section>
      )}
    </div>
  );
}
