// A tip box: a screen offers its tips in order, each with its condition; the
// first that may be shown appears, and is marked shown. Every tip box of the
// page follows the one tips state.

import { useEffect } from 'preact/hooks';
import { tipsState } from '../settings/tips';
import { setTipsOn } from '../settings/tips';
import { pickTip, tipDone, tipShown, type TipOffer } from './tips';
import './updates.css';

export function TipBox({ offers }: { offers: readonly TipOffer[] }) {
  const tip = pickTip(tipsState.value, offers, Date.now());
  const id = tip?.id;
  useEffect(() => {
    if (id) tipShown(id);
  }, [id]);
  if (!tip) return null;
  return (
    <aside class="q-tip" aria-label="Tip">
      <strong>Tip</strong>
      <p>{tip.pointer}</p>
      <span class="q-row">
        <button type="button" class="q-btn q-btn-small" onClick={() => tipDone(tip.id)}>
          Got it
        </button>
        <button
          type="button"
          class="q-btn q-btn-small q-btn-quiet"
          title="Turn off all tips (turn them on again from the command palette or the menu at the bottom left)"
          onClick={() => setTipsOn(false)}
        >
          Turn tips off
        </button>
      </span>
    </aside>
  );
}
