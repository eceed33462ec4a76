// The layers above the screens (find, offload, briefing packs, the phone, the
// problem report). Each feature provides its own; until it has, a plain panel
// says what will be there.

import { Sheet } from '../core/Dialog';
import { overlayScreens } from '../core/handoff';
import { overlay, type Overlay } from '../core/state';

const TITLES: Record<Overlay, string> = {
  find: 'Find in all jobs',
  offload: 'Offload',
  briefing: 'Briefing packs',
  phone: 'Quenwick Field',
  report: 'Report a problem',
  'review-keys': 'Keys while reviewing',
};

const ARRIVES: Record<Overlay, string> = {
  find: "Searching every job's files arrives with the library.",
  offload: 'Copying cards to several drives arrives with the offload screens.',
  briefing: 'Briefing packs arrive with crew sharing.',
  phone: 'The phone link arrives with Quenwick Field pairing.',
  report: 'The problem report arrives with diagnostics.',
  'review-keys': 'The review keys arrive with the tagging tools.',
};

export function Overlays() {
  const which = overlay.value;
  if (!which) return null;
  const close = () => (overlay.value = null);
  const Provided = overlayScreens.value[which];
  if (Provided) return <Provided onClose={close} />;
  return <Placeholder which={which} onClose={close} />;
}

function Placeholder({ which, onClose }: { which: Overlay; onClose: () => void }) {
  return (
    <Sheet
      class="q-sheet"
      labelledBy="q-overlay-title"
      onClose={onClose}
      closeOnEscape={which === 'report' || which === 'offload' || which === 'briefing' || which === 'phone'}
    >
      <header class="q-sheet-head">
        <h2 id="q-overlay-title">{TITLES[which]}</h2>
        <button type="button" class="q-btn" onClick={onClose}>
          Close
        </button>
      </header>
      <div class="q-empty-panel">
        <strong>{ARRIVES[which]}</strong>
      </div>
    </Sheet>
  );
}
