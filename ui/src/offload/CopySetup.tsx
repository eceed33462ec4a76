// "How are your cards copied?": the start screen's question, shown until it has an answer
// and again when the command menu asks for it. The answer changes nothing else in the page.

import { useEffect, useState } from 'preact/hooks';
import { copySetupWanted } from '../core/state';
import { appFiles } from '../settings/appFiles';
import { COPY_TOOLS, SETUP_FILE, fileText, normaliseSetup, parseFile, setupToSave, type CopyToolId } from './settings';
import './offload.css';
import './copysetup.css';

export function CopySetupBlock({ wanted }: { wanted: boolean }) {
  const [earlier, setEarlier] = useState<unknown>(undefined);
  const [read, setRead] = useState(false);
  const [open, setOpen] = useState(false);
  const [choice, setChoice] = useState<CopyToolId | undefined>(undefined);
  const [otherName, setOtherName] = useState('');

  useEffect(() => {
    appFiles
      .load(SETUP_FILE)
      .catch(() => null)
      .then((text) => {
        const value = parseFile(text);
        const answer = normaliseSetup(value);
        setEarlier(value);
        setChoice(answer.choice);
        setOtherName(answer.otherName ?? '');
        // Asked for (the command menu) before the file came in: it stays open.
        setOpen((o) => o || answer.choice === undefined);
        setRead(true);
      });
  }, []);
  useEffect(() => {
    if (wanted) setOpen(true);
  }, [wanted]);

  if (!read || !open) return null;
  const save = () => {
    if (!choice) return;
    const value = setupToSave(earlier, choice, otherName, new Date());
    setEarlier(value);
    void appFiles.save(SETUP_FILE, fileText(value)).catch(() => undefined);
    setOpen(false);
    // Answered: the command menu's request is met, so the next one opens it again.
    copySetupWanted.value = false;
  };
  return (
    <section class="q-card q-off-copysetup" aria-labelledby="q-off-copysetup-title">
      <h2 id="q-off-copysetup-title">How are your cards copied?</h2>
      <p class="q-off-muted">Quenwick works with any of these; change it any time</p>
      <div class="q-off-tools" role="radiogroup" aria-labelledby="q-off-copysetup-title">
        {COPY_TOOLS.map((t) => (
          <label key={t.id} class="q-off-tool">
            <input type="radio" name="q-off-copy-tool" checked={choice === t.id} onChange={() => setChoice(t.id)} />
            <span>
              <strong>{t.name}</strong>
              <span class="q-off-muted">{t.description}</span>
            </span>
          </label>
        ))}
      </div>
      {choice === 'other' && (
        <label class="q-off-field">
          Which tool?
          <input type="text" value={otherName} placeholder="e.g. Codex Device Manager" onInput={(e) => setOtherName((e.target as HTMLInputElement).value)} />
        </label>
      )}
      <button type="button" class="q-btn q-btn-primary" disabled={!choice} onClick={save}>
        Save
      </button>
    </section>
  );
}
