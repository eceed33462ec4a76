// The Offload screen's card board, "Cards: where's each one?", and its header button. The
// board is read when the screen opens, when the button shows it and after every finished
// offload. Every text from a day file is shown as text.

import { useEffect } from 'preact/hooks';
import { on } from '../bridge/events';
import { cardsButtonText, notDownloadedText, stateLight, STATE_WORDS, type BoardRow } from './field';
import { boardOpen, boardReading, boardRowsShown, notDownloaded, readBoard } from './board';
import './cards.css';

/** The header button "Cards" (with the count of cards not yet formatted). */
export function CardsButton() {
  useEffect(() => {
    void readBoard();
    let stop: (() => void) | undefined;
    let gone = false;
    on('offload-done', () => void readBoard())
      .then((s) => (gone ? s() : (stop = s)))
      .catch(() => undefined);
    return () => {
      gone = true;
      stop?.();
    };
  }, []);
  return (
    <button
      type="button"
      class="q-btn"
      aria-pressed={boardOpen.value}
      onClick={() => {
        boardOpen.value = !boardOpen.value;
        if (boardOpen.value) void readBoard();
      }}
    >
      {cardsButtonText(boardRowsShown.value)}
    </button>
  );
}

function when(ms: number): string {
  return new Date(ms).toLocaleString(undefined, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** The board itself, while it is shown. */
export function CardBoard() {
  if (!boardOpen.value) return null;
  const rows = boardRowsShown.value;
  const missing = notDownloadedText(notDownloaded.value);
  return (
    <section class="q-panel q-cards" aria-labelledby="q-cards-title">
      <header class="q-panel-head q-cards-head">
        <h3 id="q-cards-title">Cards: where's each one?</h3>
        <button type="button" class="q-btn q-btn-quiet q-btn-small" aria-label="Hide" onClick={() => (boardOpen.value = false)}>
          ×
        </button>
      </header>
      <p class="q-cards-lede">
        The crew's card logs from Quenwick Field, as far as this computer has their days. A card verified here is told back to the phone at its next sync.
      </p>
      {boardReading.value && rows.length === 0 ? (
        <p class="q-cards-quiet" role="status">
          Reading the crew's days…
        </p>
      ) : rows.length === 0 ? (
        <p class="q-cards-quiet">No cards logged yet. In Field: Camera report › Cards: where's each one? (Next card in the camera report logs them too.)</p>
      ) : (
        <table class="q-table q-table-compact q-cards-table">
          <thead>
            <tr>
              <th>Card</th>
              <th>Camera</th>
              <th>Where it is</th>
              <th>Who</th>
              <th>When</th>
              <th>Logged by</th>
              <th>Here</th>
            </tr>
          </thead>
          <tbody>
            {rows.map((r) => (
              <Row key={r.id} row={r} />
            ))}
          </tbody>
        </table>
      )}
      {missing && <p class="q-cards-quiet q-cards-missing">{missing}</p>}
    </section>
  );
}

function Row({ row: r }: { row: BoardRow }) {
  return (
    <tr class={r.problem ? 'is-problem' : undefined} title={r.note}>
      <td class="q-cards-label">{r.label}</td>
      <td>{r.camera ?? '—'}</td>
      <td class="q-nowrap">
        <span class={`q-cards-light is-${stateLight(r.state)}`} aria-hidden="true" />
        {STATE_WORDS[r.state]}
      </td>
      <td>{r.who ?? '—'}</td>
      <td class="q-nowrap">{when(r.t)}</td>
      <td>{r.person ?? '—'}</td>
      <td class={r.problem ? 'q-cards-here q-tone-error' : 'q-cards-here'}>{r.here}</td>
    </tr>
  );
}
