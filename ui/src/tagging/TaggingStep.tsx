// Step 6, "AI keywords": where keywords come from, the shoot description and the
// instructions, the run over the job's previews with its results to star, approve and undo,
// speech in clips, the people shown, and the log of what left this computer.

import { useEffect, useState } from 'preact/hooks';
import { assetUrl, dialog, errorText } from '../bridge';
import { activeFiles, type JobFile } from '../core/job';
import { busy, job, keyStatus, updateJob } from '../core/state';
import { workspaceContext } from '../core/view';
import { isFeatureOn } from '../core/workspace';
import { counted, num } from '../core/text';
import { modelSections } from '../core/handoff';
import { keywordStore } from '../jobs/keywordStore';
import { peopleBlock } from '../people/provide';
import { DEFAULT_MODEL } from '../keys/gemini';
import { retagQuestion } from './run';
import { usesGemini, usesLabels, type SourceSetting } from './sources';
import { applyVocabulary, preferredTerms } from './vocabulary';
import {
  banner,
  checkpoint,
  choosePreset,
  clipsToTranscribe,
  effective,
  engine,
  history,
  historyTick,
  instructions,
  mayReplace,
  ready,
  recordOf,
  redo,
  remaining,
  saveSentLog,
  sentLog,
  setApproved,
  setBrief,
  setInstructions,
  setKeywords,
  setRating,
  setSettings,
  settings,
  tagRun,
  toTag,
  transcribeClips,
  undo,
  vocabulary,
  writeFromBrief,
} from './tagging';
import './tagging.css';

type Note = { text: string; tone: 'ok' | 'error' } | null;

const SOURCES: [SourceSetting, string][] = [
  ['auto', 'Automatic'],
  ['gemini', 'Gemini'],
  ['local', 'This computer'],
  ['both', 'Both'],
];

function useNote(): [Note, (work: () => Promise<string | null>) => Promise<void>] {
  const [note, setNote] = useState<Note>(null);
  const run = async (work: () => Promise<string | null>) => {
    setNote(null);
    try {
      const text = await work();
      if (text) setNote({ text, tone: 'ok' });
    } catch (e) {
      setNote({ text: errorText(e), tone: 'error' });
    }
  };
  return [note, run];
}

function NoteLine({ note }: { note: Note }) {
  return note ? (
    <p class={`q-tag-note is-${note.tone}`} role={note.tone === 'error' ? 'alert' : 'status'}>
      {note.text}
    </p>
  ) : null;
}

function SourceBlock() {
  const s = settings.value;
  const e = effective.value;
  const labelsHere = engine.value !== null && engine.value !== undefined;
  const said =
    e === 'gemini'
      ? 'Keywords come from Gemini.'
      : e === 'local'
        ? 'Keywords are found on this computer; nothing is sent out.'
        : 'Keywords come from Gemini and from this computer.';
  return (
    <section class="q-card" aria-labelledby="q-tag-source">
      <h2 id="q-tag-source">Where keywords come from</h2>
      <div class="q-tag-sources" role="radiogroup" aria-label="Keyword source">
        {SOURCES.map(([v, label]) => (
          <label key={v} class="q-check">
            <input type="radio" name="q-tag-source" checked={s.source === v} onChange={() => setSettings({ source: v })} />
            {label}
          </label>
        ))}
      </div>
      <p class="q-muted" data-testid="tag-source">
        {said}
        {usesLabels(e) && !labelsHere && ' This copy of Quenwick has no on-device keyword helper.'}
        {usesGemini(e) && !keyStatus.value.saved && ' Add a Gemini key in Gemini key settings first.'}
      </p>
      {usesLabels(e) && (
        <label class="q-tag-min">
          Lowest label confidence
          <input
            type="number"
            min="0.05"
            max="0.95"
            step="0.05"
            value={s.min}
            onChange={(ev) => {
              const v = Number((ev.target as HTMLInputElement).value);
              if (v > 0 && v < 1) setSettings({ min: v });
            }}
          />
        </label>
      )}
    </section>
  );
}

function InstructionsBlock() {
  const store = keywordStore.value;
  const [note, run] = useNote();
  const working = busy.value !== null;
  const [writing, setWriting] = useState(false);
  const fromBrief = store.promptFrom === 'brief';
  const j = job.value;
  return (
    <>
      <section class="q-card" aria-labelledby="q-tag-about">
        <h2 id="q-tag-about">About this shoot</h2>
        <label class="q-tag-field">
          <span class="q-muted">Gemini writes its tagging instructions from this</span>
          <textarea rows={3} value={store.brief} onInput={(e) => setBrief((e.target as HTMLTextAreaElement).value)} aria-label="Shoot description" />
        </label>
        <div class="q-tag-row">
          <button
            type="button"
            class="q-btn"
            disabled={!keyStatus.value.saved || store.brief.trim() === '' || writing || working}
            onClick={() =>
              void run(async () => {
                if (!(await mayReplace())) return null;
                setWriting(true);
                try {
                  return await writeFromBrief();
                } finally {
                  setWriting(false);
                }
              })
            }
          >
            {writing ? 'Writing…' : fromBrief ? 'Write the instructions again' : 'Write the instructions from this'}
          </button>
          <NoteLine note={note} />
        </div>
      </section>
      <section class="q-card" aria-labelledby="q-tag-instructions">
        <div class="q-card-head">
          <h2 id="q-tag-instructions">Instructions sent with every picture</h2>
          <span class="q-muted" data-testid="prompt-from">
            {{ general: 'General preset', nature: 'Natural history preset', brief: 'Written from the shoot description', edited: 'Edited by hand' }[store.promptFrom]}
          </span>
        </div>
        <div class="q-tag-row">
          <button type="button" class="q-btn q-btn-small" onClick={() => void choosePreset('general')}>
            General preset
          </button>
          <button type="button" class="q-btn q-btn-small" onClick={() => void choosePreset('nature')}>
            Natural history preset
          </button>
          <label class="q-tag-model">
            Model
            <input
              type="text"
              value={j.geminiModel}
              placeholder={DEFAULT_MODEL}
              onChange={(e) => updateJob((x) => ({ ...x, geminiModel: (e.target as HTMLInputElement).value.trim() || DEFAULT_MODEL }))}
            />
          </label>
        </div>
        <textarea
          class="q-tag-prompt"
          rows={6}
          aria-label="Tagging instructions"
          value={instructions.value}
          onInput={(e) => setInstructions((e.target as HTMLTextAreaElement).value, 'edited')}
        />
      </section>
    </>
  );
}

function Stars({ f, rating }: { f: JobFile; rating: number }) {
  return (
    <span class="q-tag-stars" role="group" aria-label="Stars">
      {[1, 2, 3, 4, 5].map((n) => (
        <button key={n} type="button" class={n <= rating ? 'is-on' : ''} aria-label={`${n} stars`} aria-pressed={n <= rating} onClick={() => setRating(f, n)}>
          ★
        </button>
      ))}
    </span>
  );
}

function Result({ f }: { f: JobFile }) {
  const r = recordOf(f);
  return (
    <li class={`q-tag-result${r?.approved ? ' is-approved' : ''}${r?.error ? ' is-failed' : ''}`} data-testid="tag-result" data-path={f.path}>
      <img class="q-tag-thumb" src={assetUrl(f.preview)} alt="" loading="lazy" />
      <div class="q-tag-body">
        <div class="q-tag-line">
          <strong class="q-tag-name">{f.name}</strong>
          {r && !r.error && <Stars f={f} rating={r.rating ?? 0} />}
          {r && !r.error && (
            <label class="q-check">
              <input type="checkbox" checked={r.approved} onChange={(e) => setApproved([f], (e.target as HTMLInputElement).checked)} />
              Approved
            </label>
          )}
        </div>
        {!r && <p class="q-muted">Not tagged yet.</p>}
        {r?.error && <p class="q-tag-error">{r.error}</p>}
        {r && !r.error && (
          <>
            {r.headline && <p class="q-tag-headline">{r.headline}</p>}
            {r.caption && <p class="q-tag-caption">{r.caption}</p>}
            <ul class="q-tag-keywords" aria-label="Keywords">
              {r.keywords.map((k) => (
                <li key={k}>
                  {k}
                  <button type="button" aria-label={`Remove ${k}`} onClick={() => setKeywords(f, r.keywords.filter((x) => x !== k))}>
                    ×
                  </button>
                </li>
              ))}
            </ul>
            <input
              type="text"
              class="q-tag-add"
              aria-label={`Add a keyword to ${f.name}`}
              placeholder="Add a keyword"
              onKeyDown={(e) => {
                if (e.key !== 'Enter') return;
                const input = e.target as HTMLInputElement;
                const k = input.value.trim();
                if (k && !r.keywords.some((x) => x.toLowerCase() === k.toLowerCase())) setKeywords(f, [...r.keywords, k]);
                input.value = '';
              }}
            />
            {r.shots && r.shots.length > 0 && (
              <ol class="q-tag-shots">
                {r.shots.map((s) => (
                  <li key={`${s.start}`}>
                    {s.start.toFixed(1)}–{s.end.toFixed(1)} s: {s.text}
                  </li>
                ))}
              </ol>
            )}
          </>
        )}
      </div>
    </li>
  );
}

function RunBlock() {
  const [note, run] = useNote();
  void historyTick.value;
  const j = job.value;
  const files = activeFiles(j).filter((f) => f.preview);
  const waiting = toTag(j, false).length;
  const working = busy.value !== null;
  const gemini = usesGemini(effective.value);
  const tagged = files.filter((f) => f.tag && !f.tag.error);
  const approvable = tagged.filter((f) => !f.tag!.approved);

  async function retag() {
    const all = toTag(j, true);
    const kept = all.filter((f) => f.tag?.approved || f.tag?.written).length;
    const ok = await dialog.confirm(retagQuestion(all.length, kept, gemini), { title: 'Retag everything', okLabel: `Retag ${all.length}` });
    return ok ? tagRun(true) : null;
  }

  return (
    <section class="q-card" aria-labelledby="q-tag-run">
      <div class="q-card-head">
        <h2 id="q-tag-run">Keywords and captions</h2>
        <span class="q-muted" data-testid="tag-counts">
          {num(tagged.length)} of {num(files.length)} previews tagged, {num(tagged.length - approvable.length)} approved
        </span>
      </div>
      {banner.value && (
        <p class="q-tag-banner" role="alert" data-testid="tag-banner">
          {banner.value}
        </p>
      )}
      <div class="q-tag-row">
        {banner.value && remaining.value.length > 0 ? (
          <button type="button" class="q-btn q-btn-primary" disabled={working || !ready.value} onClick={() => void run(() => tagRun('remaining'))}>
            Tag remaining previews
          </button>
        ) : (
          <button type="button" class="q-btn q-btn-primary" disabled={working || !ready.value || waiting === 0} onClick={() => void run(() => tagRun(false))}>
            {waiting > 0 ? `Find keywords (${num(waiting)})` : 'Find keywords'}
          </button>
        )}
        <button type="button" class="q-btn" disabled={working || !ready.value || files.length === 0} onClick={() => void run(retag)}>
          Retag everything
        </button>
        <button type="button" class="q-btn" disabled={working || approvable.length === 0} onClick={() => setApproved(approvable, true)}>
          Approve all ({num(approvable.length)})
        </button>
        <button type="button" class="q-btn q-btn-quiet" disabled={!history.canUndo} onClick={undo} title="Ctrl+Z">
          Undo
        </button>
        <button type="button" class="q-btn q-btn-quiet" disabled={!history.canRedo} onClick={redo} title="Ctrl+Shift+Z">
          Redo
        </button>
      </div>
      {!ready.value && (
        <p class="q-muted">
          {usesGemini(effective.value) && !keyStatus.value.saved
            ? 'Tagging with Gemini needs a key: add one in Gemini key settings, or choose keywords found on this computer.'
            : usesGemini(effective.value) && instructions.value.trim() === ''
              ? 'Write the instructions first.'
              : 'This copy of Quenwick has no on-device keyword helper.'}
        </p>
      )}
      {/* A stopped batch says so once, in the banner. */}
      <NoteLine note={note && note.text !== banner.value ? note : null} />
      {files.length === 0 ? (
        <p class="q-muted">Make previews first: keywords are found in the previews.</p>
      ) : (
        <ul class="q-tag-results">
          {files.map((f) => (
            <Result key={f.path} f={f} />
          ))}
        </ul>
      )}
    </section>
  );
}

function SpeechBlock() {
  const j = job.value;
  const withSound = activeFiles(j).filter((f) => f.kind === 'clip' && f.hasSound);
  const [note, run] = useNote();
  if (withSound.length === 0 || !isFeatureOn('transcribe', workspaceContext.value)) return null;
  const left = clipsToTranscribe(j).length;
  const done = withSound.length - left;
  return (
    <section class="q-card" id="f-transcribe" aria-labelledby="q-tag-speech">
      <h2 id="q-tag-speech">Speech in clips</h2>
      <p class="q-muted">
        {num(done)} of {num(withSound.length)} clips with sound written out
      </p>
      {!keyStatus.value.saved && <p class="q-muted">Transcribe needs a Gemini key.</p>}
      <div class="q-tag-row">
        <button type="button" class="q-btn" disabled={!keyStatus.value.saved || busy.value !== null || left === 0} onClick={() => void run(transcribeClips)}>
          Transcribe {counted(left, 'clip', 'clips')} with sound
        </button>
        <NoteLine note={note} />
      </div>
    </section>
  );
}

function SentLogBlock() {
  const [note, run] = useNote();
  const calls = sentLog.value;
  return (
    <section class="q-card" aria-labelledby="q-tag-sent">
      <div class="q-card-head">
        <h2 id="q-tag-sent">What left this computer</h2>
        <span class="q-muted" data-testid="sent-count">
          {counted(calls.length, 'call', 'calls')} to Gemini
        </span>
      </div>
      <p class="q-muted">Every call that sent a picture, a clip's sound or the shoot description out, with what went with it.</p>
      <div class="q-tag-row">
        <button type="button" class="q-btn" disabled={calls.length === 0} onClick={() => void run(saveSentLog)}>
          Save the log…
        </button>
        <NoteLine note={note} />
      </div>
    </section>
  );
}

/** Ctrl+Z and Ctrl+Shift+Z undo and redo the step's edits, except while typing in a field. */
function useUndoKeys(): void {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.key.toLowerCase() !== 'z') return;
      const target = e.target as HTMLElement | null;
      if (target && (target.tagName === 'INPUT' || target.tagName === 'TEXTAREA' || target.isContentEditable)) return;
      e.preventDefault();
      if (e.shiftKey) redo();
      else undo();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/** The shot lists of the job's clips, found on this computer with the client's words. */
function ShotListsBlock() {
  const ShotLists = modelSections.value.shotLists;
  if (!ShotLists) return null;
  const v = vocabulary.value;
  return (
    <ShotLists
      words={preferredTerms(v)}
      vocabulary={(k) => applyVocabulary(k, v)}
      pictureModel={engine.value === 'picture model'}
      beforeChange={checkpoint}
    />
  );
}

export function TaggingStep() {
  useUndoKeys();
  const People = peopleBlock.value;
  const Model = modelSections.value.compact;
  const labelsHere = engine.value !== null && engine.value !== undefined;
  return (
    <div class="q-tag-step">
      <p class="q-lede">
        Finds keywords, a caption and a headline for every preview, with Gemini or on this computer. Review them here, star and approve them,
        then save them into the files in the next step.
      </p>
      <SourceBlock />
      {Model && <Model />}
      {usesGemini(effective.value) && <InstructionsBlock />}
      <RunBlock />
      <ShotListsBlock />
      <SpeechBlock />
      {labelsHere && People && isFeatureOn('people', workspaceContext.value) && <People />}
      <SentLogBlock />
    </div>
  );
}
