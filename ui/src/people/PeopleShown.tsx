// The "People shown" block of the AI keywords step: find faces, name the groups, take a face
// out, delete the face data.

import { useState } from 'preact/hooks';
import { assetUrl, errorText } from '../bridge';
import { busy } from '../core/state';
import { facesOf, findFaces, deleteFaceData, people, setPeople } from './people';
import { nameGroup, takeOut, type FaceBox } from './groups';
import './people.css';

const SHOWN = 24;

function Crop({ face, onOut }: { face: FaceBox; onOut: () => void }) {
  // The crop is the box scaled to fill the tile: the picture is sized by 1/w and shifted by x, y.
  const w = Math.max(face.w, 0.01);
  const h = Math.max(face.h, 0.01);
  return (
    <span class="q-face" title={face.path}>
      <span
        class="q-face-crop"
        style={{
          backgroundImage: `url("${assetUrl(face.image)}")`,
          backgroundSize: `${100 / w}% ${100 / h}%`,
          backgroundPosition: `${w >= 1 ? 0 : (face.x / (1 - w)) * 100}% ${h >= 1 ? 0 : (face.y / (1 - h)) * 100}%`,
        }}
      />
      <button type="button" class="q-face-out" aria-label="Not this person" title="Not this person" onClick={onOut}>
        ×
      </button>
    </span>
  );
}

export function PeopleShown() {
  const s = people.value;
  const [note, setNote] = useState<{ text: string; error: boolean } | null>(null);
  const working = busy.value !== null;

  async function run(what: () => Promise<string>) {
    setNote(null);
    try {
      const text = await what();
      if (text) setNote({ text, error: false });
    } catch (e) {
      setNote({ text: errorText(e), error: true });
    }
  }

  return (
    <section class="q-card q-people" id="f-people" aria-labelledby="q-people-title">
      <div class="q-card-head">
        <h2 id="q-people-title">People shown</h2>
      </div>
      <p class="q-muted">Groups faces on this computer and saves the names you give into the files.</p>
      <div class="q-people-actions">
        <button type="button" class="q-btn" disabled={working} onClick={() => void run(findFaces)}>
          {s.faces.length > 0 ? 'Find faces again' : 'Find faces'}
        </button>
        <label class="q-check">
          <input type="checkbox" checked={s.nameKeywords} onChange={(e) => setPeople({ ...s, nameKeywords: (e.target as HTMLInputElement).checked })} />
          Also add names as keywords
        </label>
        {(s.faces.length > 0 || s.groups.length > 0) && (
          <button type="button" class="q-btn q-btn-quiet" disabled={working} onClick={() => void run(deleteFaceData)}>
            Delete face data
          </button>
        )}
      </div>
      {note && (
        <p class={note.error ? 'q-people-note is-error' : 'q-people-note'} role="status">
          {note.text}
        </p>
      )}
      {s.groups.length > 0 && (
        <ul class="q-people-groups" aria-label="Face groups">
          {s.groups.map((g) => (
            <li key={g.id} class="q-people-group" data-testid="face-group">
              <input
                type="text"
                class="q-people-name"
                aria-label="Name of this person"
                placeholder="Who is this?"
                value={g.name}
                onChange={(e) => setPeople(nameGroup(people.value, g.id, (e.target as HTMLInputElement).value))}
              />
              <span class="q-muted">{g.faces.length === 1 ? '1 face' : `${g.faces.length} faces`}</span>
              <div class="q-people-faces">
                {facesOf(s, g.faces.slice(0, SHOWN)).map((f) => (
                  <Crop key={f.id} face={f} onOut={() => setPeople(takeOut(people.value, f.id))} />
                ))}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
