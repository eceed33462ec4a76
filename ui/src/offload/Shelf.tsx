// The shelf of what is plugged in: a tile per card and drive, each offered as a source or a
// destination by its buttons or by lifting it onto a well. A card is only ever a source.

import { IconDrive, IconMemoryCard } from '../core/Icons';
import { sizeText } from './estimates';
import * as q from './queueStore';
import * as store from './store';
import type { VolumeRow } from './store';
import './offload.css';
import './shelf.css';

/** The two wells a tile can be dropped on. */
export type Well = 'sources' | 'dests';

/** A tile being dragged: its row, the pointer, and the well under it. */
export type Lifted = { row: VolumeRow; x: number; y: number; over: Well | null };

/** The well under a point of the page, if any. */
export function wellAt(x: number, y: number): Well | null {
  const el = document.elementFromPoint(x, y)?.closest('[data-well]');
  return (el?.getAttribute('data-well') as Well | undefined) ?? null;
}

function tileActions(row: VolumeRow) {
  if (row.looksLikeCard) return { source: () => void store.addSource(row.path, 'card'), dest: () => store.addDrive(row.path) };
  return { source: () => void store.searchFolder(row.path), dest: () => store.addDrive(row.path) };
}

export function Shelf({ lifted, setLifted }: { lifted: Lifted | null; setLifted: (l: Lifted | null) => void }) {
  const rows = store.volumes.value.filter((v) => !v.system && !v.volume.network);
  const sourcePaths = [
    ...store.sources.value.flatMap((s) => [s.path, s.given]),
    ...q.queue.value.entries.filter((e) => e.state === 'waiting' || e.state === 'running').flatMap((e) => (e.item.start ? [e.item.start.source] : [])),
  ];
  const destPaths = store.drives.value.map((d) => d.path);
  return (
    <section class="q-off-shelf" aria-labelledby="q-off-shelf-title">
      <div class="q-off-shelf-head">
        <h3 id="q-off-shelf-title">Plugged in</h3>
        <span class="q-off-muted">Drag a card or drive onto Sources or Destinations</span>
      </div>
      {rows.length === 0 ? (
        <p class="q-off-muted">
          Put a card in a reader. Cards and drives appear here as this computer sees them (network shares aren't offered: a copy there can't count as
          one of the separate drives; Add a drive… still takes one).
        </p>
      ) : (
        <ul class="q-off-tiles">
          {rows.map((row) => {
            const isSource = sourcePaths.includes(row.path);
            const isDest = destPaths.some((d) => d === row.path || d.startsWith(`${row.path}/`));
            const act = tileActions(row);
            const kindWord = row.looksLikeCard ? 'card' : 'drive';
            return (
              <li
                key={row.path}
                class={`q-off-tile ${row.looksLikeCard ? 'is-card' : 'is-drive'}${lifted?.row.path === row.path ? ' is-lifted' : ''}`}
                title="Drag onto Sources or Destinations"
                data-path={row.path}
                onPointerDown={(e) => {
                  if (e.button !== 0 || (e.target as HTMLElement).closest('button')) return;
                  const start = { x: e.clientX, y: e.clientY };
                  let up = false;
                  const move = (m: PointerEvent) => {
                    if (Math.hypot(m.clientX - start.x, m.clientY - start.y) < 5) return;
                    setLifted({ row, x: m.clientX, y: m.clientY, over: wellAt(m.clientX, m.clientY) });
                  };
                  const end = (u: PointerEvent) => {
                    if (up) return;
                    up = true;
                    window.removeEventListener('pointermove', move);
                    window.removeEventListener('pointerup', end);
                    const moved = Math.hypot(u.clientX - start.x, u.clientY - start.y) >= 5;
                    setLifted(null);
                    if (!moved) return;
                    const well = wellAt(u.clientX, u.clientY);
                    if (well === 'sources') act.source();
                    else if (well === 'dests') act.dest();
                  };
                  window.addEventListener('pointermove', move);
                  window.addEventListener('pointerup', end);
                }}
              >
                <span class="q-off-tile-icon" aria-hidden="true">
                  {row.looksLikeCard ? <IconMemoryCard /> : <IconDrive />}
                </span>
                <span class="q-off-tile-text">
                  <strong>{row.name}</strong>
                  <span class="q-off-muted">{[kindWord, row.volume.fsType, `${sizeText(row.free)} free`].filter(Boolean).join(' · ')}</span>
                </span>
                <span class="q-off-tile-actions">
                  {isSource ? (
                    <span class="q-off-badge">Source</span>
                  ) : isDest ? (
                    <span class="q-off-badge">Destination</span>
                  ) : (
                    <>
                      <button
                        type="button"
                        class="q-btn q-btn-small"
                        title={row.looksLikeCard ? 'Copy this card' : 'Find the card folders on this drive'}
                        onClick={act.source}
                      >
                        Source
                      </button>
                      {!row.looksLikeCard && (
                        <button type="button" class="q-btn q-btn-small" title="Copy cards onto this drive" onClick={act.dest}>
                          Destination
                        </button>
                      )}
                    </>
                  )}
                </span>
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
