// The command palette: "Go to or do anything". Lists the entries that match
// the query; arrows move, Return runs, Escape or a click outside closes.

import { Fragment } from 'preact';
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { CATALOGUE } from '../core/workspace';
import { featurePlace, isFeatureOn } from '../core/workspace';
import { tipsState } from '../settings/tips';
import { runPaletteAction } from '../core/actions';
import { matchEntries, moveSelection, NO_MATCH, paletteEntries, type PaletteEntry } from '../core/palette';
import { hasFolders, job, paletteOpen } from '../core/state';
import { media, previewsExist, ready, visible, workspaceContext, facts } from '../core/view';
import { copySetupBlock, hasAction, overlayScreens, paletteProvided } from '../core/handoff';
import { useFocusTrap } from '../core/useFocusTrap';

export function Palette() {
  if (!paletteOpen.value) return null;
  return <PaletteDialog />;
}

function PaletteDialog() {
  const [query, setQuery] = useState('');
  const [selected, setSelected] = useState(0);
  const dialog = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  useFocusTrap(dialog);

  const ctx = workspaceContext.value;
  const f = facts.value;
  const entries = useMemo(
    () =>
      paletteEntries({
        hasFolders: hasFolders.value,
        visibleSteps: visible.value,
        media: media.value,
        anythingReady: ready.value.length > 0,
        previewsExist: previewsExist.value,
        tipsOn: tipsState.value.on,
        features: CATALOGUE,
        isOn: (key) => {
          const feat = CATALOGUE.find((c) => c.key === key);
          return !!feat && isFeatureOn(feat.id, ctx);
        },
        whereItLives: (pf) => {
          const feat = CATALOGUE.find((c) => c.key === pf.key);
          return feat ? featurePlace(feat, ctx) : '';
        },
        available: (id) => {
          switch (id) {
            case 'find':
            case 'briefing':
            case 'offload':
              return overlayScreens.value[id] !== undefined;
            case 'copy-setup':
              return copySetupBlock.value !== null;
            default:
              return hasAction(id);
          }
        },
        provided: paletteProvided.value,
      }),
    [ctx, f, job.value, ready.value, overlayScreens.value, copySetupBlock.value, paletteProvided.value],
  );
  const shown = matchEntries(entries, query);

  useEffect(() => {
    list.current?.querySelector('[aria-selected="true"]')?.scrollIntoView({ block: 'nearest' });
  }, [selected, query]);

  const run = (e: PaletteEntry | undefined) => {
    if (!e || e.disabled) return;
    runPaletteAction(e.action);
  };

  const onKeyDown = (ev: KeyboardEvent) => {
    if (ev.key === 'ArrowDown' || ev.key === 'ArrowUp') {
      ev.preventDefault();
      setSelected((s) => moveSelection(shown.length, s, ev.key === 'ArrowDown' ? 1 : -1));
    } else if (ev.key === 'Enter') {
      ev.preventDefault();
      run(shown[selected]);
    } else if (ev.key === 'Escape') {
      ev.preventDefault();
      ev.stopPropagation();
      paletteOpen.value = false;
    }
  };

  return (
    <div class="q-scrim" onMouseDown={(e) => e.target === e.currentTarget && (paletteOpen.value = false)}>
      <div class="q-palette" role="dialog" aria-modal="true" aria-label="Go to or do anything" ref={dialog} onKeyDown={onKeyDown}>
        <h2 class="q-sr">Go to or do anything</h2>
        <input
          class="q-palette-input"
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="q-palette-list"
          aria-activedescendant={shown[selected] ? `q-pe-${shown[selected].id}` : undefined}
          placeholder="Go to a step, run an action or find a feature…"
          value={query}
          autoFocus
          onInput={(e) => {
            setQuery((e.target as HTMLInputElement).value);
            setSelected(0);
          }}
        />
        {shown.length === 0 ? (
          <p class="q-palette-empty">{NO_MATCH}</p>
        ) : (
          <ul class="q-palette-list" id="q-palette-list" role="listbox" ref={list}>
            {shown.map((e, i) => (
              <Fragment key={e.id}>
                {(i === 0 || shown[i - 1].section !== e.section) && (
                  <li class="q-palette-section" role="presentation">
                    {e.section}
                  </li>
                )}
                <li
                  id={`q-pe-${e.id}`}
                  role="option"
                  aria-selected={i === selected}
                  aria-disabled={e.disabled}
                  class="q-palette-entry"
                  onMouseMove={() => i !== selected && setSelected(i)}
                  onClick={() => run(e)}
                >
                  <span class="q-palette-title">{e.title}</span>
                  {e.hint && <span class="q-palette-hint">{e.hint}</span>}
                  {e.shortcut && <kbd>{e.shortcut}</kbd>}
                </li>
              </Fragment>
            ))}
          </ul>
        )}
        <footer class="q-palette-foot">↑↓ to move · Return to go · Esc to close</footer>
      </div>
    </div>
  );
}
