// The "Gemini key" screen: the saved key's line with its test and removal, the form that
// adds or replaces the key (the key field is a password field, cleared once sent), the
// model the key test asks for, and the billing confirmation that sets the tier. The key
// goes to the keyring through the bridge and never into the page's text, the log or a file.

import { useEffect, useState } from 'preact/hooks';
import { dialog, errorText } from '../bridge';
import * as commands from '../bridge/commands';
import { modelSections } from '../core/handoff';
import { job, keyStatus, updateJob } from '../core/state';
import { geminiTier, loadTier, saveTier } from '../settings/geminiTier';
import { keyLine, NO_KEY, removeQuestion, tierAfterFailure, tierFromBilling, tierText } from './gemini';
import './keys.css';

type Line = { tone: 'ok' | 'error'; text: string } | null;

async function refreshStatus(): Promise<void> {
  keyStatus.value = await commands.apiKeyStatus().catch(() => ({ saved: false, ending: null, label: null }));
}

function localDate(iso: string): string {
  const d = new Date(iso);
  return Number.isNaN(d.getTime()) ? iso : d.toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function KeyScreen() {
  const status = keyStatus.value;
  const ModelSection = modelSections.value.settings;
  const tier = geminiTier.value;
  const [name, setName] = useState('');
  const [key, setKey] = useState('');
  const [saving, setSaving] = useState(false);
  const [saveProblem, setSaveProblem] = useState('');
  const [testing, setTesting] = useState(false);
  const [line, setLine] = useState<Line>(null);

  useEffect(() => {
    void refreshStatus();
    void loadTier();
  }, []);

  const model = job.value.geminiModel;

  const runTest = async () => {
    setTesting(true);
    setLine(null);
    try {
      setLine({ tone: 'ok', text: await commands.testApiKey(model) });
    } catch (e) {
      const text = errorText(e);
      setLine({ tone: 'error', text });
      const next = tierAfterFailure(text, geminiTier.value, new Date().toISOString());
      if (next) await saveTier(next);
    } finally {
      setTesting(false);
    }
  };

  const save = async (ev: Event) => {
    ev.preventDefault();
    const typed = key;
    const label = name;
    // The fields empty at once: the key stays on the page no longer than it takes to send it.
    setKey('');
    setName('');
    setSaveProblem('');
    setSaving(true);
    try {
      await commands.saveApiKey(typed, label);
    } catch (e) {
      setSaveProblem(errorText(e));
      return;
    } finally {
      setSaving(false);
      await refreshStatus();
    }
    await runTest();
  };

  const remove = async () => {
    const yes = await dialog.confirm(removeQuestion(status.label), { title: 'Remove Gemini key', okLabel: 'Remove key', cancelLabel: 'Cancel' });
    if (!yes) return;
    setLine(null);
    try {
      await commands.deleteApiKey();
    } catch (e) {
      setLine({ tone: 'error', text: errorText(e) });
    }
    await refreshStatus();
  };

  return (
    <section class="q-screen q-keys" aria-labelledby="keys-heading">
      <header class="q-screen-head">
        <h1 id="keys-heading">Gemini key</h1>
        <p class="q-lede">
          Your own Gemini API key, for keywords, captions and headlines written by Google's Gemini. Quenwick keeps it in this
          computer's keyring, never in a job or settings file.
        </p>
      </header>

      <section class="q-card" aria-labelledby="key-saved-heading">
        <h2 id="key-saved-heading">Saved key</h2>
        {status.saved ? (
          <>
            <p class="q-key-line">{keyLine(status)}</p>
            <div class="q-row">
              <button type="button" class="q-btn" disabled={testing} onClick={() => void runTest()}>
                {testing ? 'Testing…' : 'Test key'}
              </button>
              <button type="button" class="q-btn q-btn-quiet" disabled={testing} onClick={() => void remove()}>
                Remove key
              </button>
            </div>
          </>
        ) : (
          <p class="q-muted">{NO_KEY}</p>
        )}
        {line && (
          <p class={line.tone === 'ok' ? 'q-key-test q-tone-ok' : 'q-problem'} role={line.tone === 'ok' ? 'status' : 'alert'}>
            {line.text}
          </p>
        )}
        {status.saved && (
          <div class="q-key-tier">
            <label class="q-check">
              <input
                type="checkbox"
                checked={tier.tier === 'paid'}
                onChange={(e) => void saveTier(tierFromBilling((e.target as HTMLInputElement).checked, new Date().toISOString()))}
              />
              This key's Google Cloud project has billing on
            </label>
            <p class="q-muted">Tier: {tierText(tier, localDate)}</p>
          </div>
        )}
      </section>

      <form class="q-card q-key-form" aria-labelledby="key-form-heading" onSubmit={(e) => void save(e)}>
        <h2 id="key-form-heading">{status.saved ? 'Replace the key' : 'Add a key'}</h2>
        <label class="q-field">
          <span>Whose key is this</span>
          <input type="text" value={name} placeholder="Your name" autocomplete="off" onInput={(e) => setName((e.target as HTMLInputElement).value)} />
        </label>
        <label class="q-field">
          <span>API key</span>
          <input
            type="password"
            value={key}
            placeholder="Paste the key from AI Studio"
            autocomplete="off"
            spellcheck={false}
            onInput={(e) => setKey((e.target as HTMLInputElement).value)}
          />
        </label>
        {saveProblem && (
          <p class="q-problem" role="alert">
            {saveProblem}
          </p>
        )}
        <div class="q-row">
          <button type="submit" class="q-btn q-btn-primary" disabled={saving || key.trim() === ''}>
            Save key
          </button>
        </div>
      </form>

      <section class="q-card" aria-labelledby="key-model-heading">
        <h2 id="key-model-heading">Model</h2>
        <label class="q-field">
          <span>Model name</span>
          <input
            type="text"
            value={model}
            spellcheck={false}
            onInput={(e) => {
              const value = (e.target as HTMLInputElement).value;
              updateJob((j) => ({ ...j, geminiModel: value }));
            }}
          />
        </label>
        <p class="q-muted">The key test asks for this model; the job's Gemini features use it.</p>
      </section>
      {ModelSection && <ModelSection />}
    </section>
  );
}
