// The layers above the screens (find, offload, briefing packs, the phone, the
// problem report). Each feature provides its own; until it has, a plain panel
// says it isn't in this version yet.

import { Sheet } from '../core/Dialog';
import { NOT_YET, overlayScreens } from '../core/handoff';
import { overlay, type Overlay } from '../core/state';

const TITLES: Record<Overlay, string> = {
  find: 'Find in all jobs',
  offload: 'Offload',
  briefing: 'Briefing packs',
  phone: 'Quenwick Field',
  report: 'Report a problem',
  'review-keys': 'Keys while reviewing',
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
        <strong>{NOT_YET}</strong>
      </div>
    </Sheet>
  );
}
