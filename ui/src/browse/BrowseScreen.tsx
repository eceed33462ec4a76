// The job's browse view: its pictures as a grid, each shown developed with its touch-up
// settings once it has some, with the actions on the selected pictures (touch up, copy, paste
// and reset their settings, export JPEGs) and the map of the job's files. Every text from a
// file is rendered as text.

import { useEffect, useMemo, useState } from 'preact/hooks';
import { assetUrl } from '../bridge';
import { mapView, NOT_YET } from '../core/handoff';
import { activeFiles, type JobFile } from '../core/job';
import { counted } from '../core/text';
import { editorOpen, job, screen, showToast, updateJob } from '../core/state';
import { signal } from '@preact/signals';
import { canTouchUp } from './editable';
import { lastExport, exportJpegs } from './runExport';
import { isSet, jobEdits, pastedOnto, without, withEdits, type TouchUp } from './settings';
import { askEngine, availability, copied, probes, selection, touchUp } from './state';
import { makeThumbnails, thumbnails } from './thumbs';
import { TouchUpScreen } from './TouchUp';
import { ExportLine } from './ExportLine';
import './browse.css';

const mode = signal<'grid' | 'map'>('grid');

export function BrowseScreen() {
  useEffect(askEngine, []);
  const j = job.value;
  const pictures = useMemo(() => activeFiles(j).filter((f) => f.kind === 'still'), [j.files, j.leftOut]);
  const edits = jobEdits(j);
  const a = availability.value;
  const touchable = pictures.filter((f) => canTouchUp(f, a));
  const touchablePaths = touchable.map((f) => f.path);
  const sel = selection.value;
  const selected = pictures.filter((f) => sel.has(f.path));
  const first = selected[0];
  const dialogOpen = touchUp.value !== null;

  // Develop thumbnails while this view shows and the touch-up screen is closed.
  const editsKey = JSON.stringify(edits);
  useEffect(() => {
    if (dialogOpen || mode.value !== 'grid') return;
    void makeThumbnails(
      () => {
        const e = jobEdits(job.value);
        return activeFiles(job.value)
          .filter((f) => canTouchUp(f, availability.value))
          .map((f) => [f.path, e[f.path]] as const);
      },
      () => screen.value === 'browse' && touchUp.value === null && mode.value === 'grid',
    );
  }, [editsKey, dialogOpen, a.engine, a.helperMissing, mode.value]);

  const open = (path: string) => {
    const index = touchablePaths.indexOf(path);
    if (index >= 0) touchUp.value = { paths: touchablePaths, index };
  };
  const select = (path: string, e: MouseEvent | KeyboardEvent) => {
    const next = new Set(e.ctrlKey || e.metaKey ? sel : []);
    if (e.shiftKey && first) {
      const from = pictures.findIndex((f) => f.path === first.path);
      const to = pictures.findIndex((f) => f.path === path);
      for (const f of pictures.slice(Math.min(from, to), Math.max(from, to) + 1)) next.add(f.path);
    } else if ((e.ctrlKey || e.metaKey) && next.has(path)) next.delete(path);
    else next.add(path);
    selection.value = next;
  };

  // E or Enter opens the selected picture; arrows move the selection.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (editorOpen.value || e.ctrlKey || e.metaKey || e.altKey) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA' || t.isContentEditable)) return;
      if (t?.closest('[role="dialog"]')) return;
      const current = pictures.find((f) => selection.value.has(f.path));
      // Enter on a picture's tile opens it; on another button it stays that button's.
      const enter = e.key === 'Enter' && (t?.tagName !== 'BUTTON' || t.classList.contains('q-browse-pick'));
      if ((e.key === 'e' || e.key === 'E' || enter) && current && touchablePaths.includes(current.path)) {
        e.preventDefault();
        open(current.path);
      } else if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && pictures.length > 0) {
        const at = current ? pictures.indexOf(current) : -1;
        const to = Math.min(pictures.length - 1, Math.max(0, at + (e.key === 'ArrowRight' ? 1 : -1)));
        selection.value = new Set([pictures[to]!.path]);
        e.preventDefault();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });

  const targets = selected.filter((f) => touchablePaths.includes(f.path));
  const pasteTargets = targets.filter((f) => f.path !== copied.value?.from);
  const resettable = targets.filter((f) => isSet(edits[f.path]));
  // A picture the developer couldn't open isn't exported.
  const developable = (f: JobFile) => probes.value.get(f.path)?.ok !== false;
  const exportable = (targets.length > 0 ? targets : touchable).filter(developable).map((f) => f.path);

  const copy = () => {
    if (!first) return;
    copied.value = { settings: without(edits[first.path] ?? {}, 'crop'), from: first.path };
  };
  const paste = () => {
    const from = copied.value;
    if (!from) return;
    const changes: Record<string, TouchUp> = {};
    for (const f of pasteTargets) changes[f.path] = pastedOnto(edits[f.path], from.settings);
    updateJob((job) => withEdits(job, changes));
    showToast(`Touch-up pasted to ${counted(pasteTargets.length, 'picture', 'pictures')}`);
  };
  const reset = () => {
    const changes: Record<string, null> = {};
    for (const f of resettable) changes[f.path] = null;
    updateJob((job) => withEdits(job, changes));
  };
  const canTouch = first !== undefined && touchablePaths.includes(first.path);
  const firstSet = first !== undefined && isSet(edits[first.path]);
  const done = lastExport.value;

  return (
    <section class="q-screen q-browse" aria-labelledby="browse-heading">
      <header class="q-screen-head">
        <h1 id="browse-heading">Browse, map &amp; touch up</h1>
        <p class="q-lede">
          The job's pictures. Touch up a raw (exposure, white balance, crop) without changing the file: the settings stay in the job, and
          Export JPEG… writes developed copies with the raw's metadata.
        </p>
      </header>
      <div class="q-browse-toolbar" role="toolbar" aria-label="Selected pictures">
        <span class="q-browse-count" data-testid="browse-count">
          {selected.length > 0 ? `${counted(selected.length, 'picture', 'pictures')} selected` : counted(pictures.length, 'picture', 'pictures')}
        </span>
        <button type="button" class="q-btn q-btn-primary" disabled={!canTouch} onClick={() => first && open(first.path)} title="Or double-click, E or Enter">
          {firstSet ? 'Touch up ✎' : 'Touch up'}
        </button>
        <button type="button" class="q-btn" disabled={!canTouch || !firstSet} onClick={copy}>
          {copied.value && copied.value.from === first?.path ? 'Copied ✓' : 'Copy touch-up'}
        </button>
        <button type="button" class="q-btn" disabled={!copied.value || pasteTargets.length === 0} onClick={paste}>
          {pasteTargets.length > 1 ? `Paste touch-up to ${pasteTargets.length.toLocaleString()}` : 'Paste touch-up'}
        </button>
        <button type="button" class="q-btn q-btn-quiet" disabled={resettable.length === 0} onClick={reset}>
          {resettable.length > 1 ? `Reset ${resettable.length.toLocaleString()}` : 'Reset'}
        </button>
        <button type="button" class="q-btn" disabled={exportable.length === 0} onClick={() => void exportJpegs(exportable)}>
          Export JPEG…
        </button>
        <span class="q-toolbar-gap" />
        <div class="q-segmented" role="group" aria-label="View">
          <button type="button" aria-pressed={mode.value === 'grid'} onClick={() => (mode.value = 'grid')}>
            Pictures
          </button>
          <button type="button" aria-pressed={mode.value === 'map'} onClick={() => (mode.value = 'map')}>
            Map
          </button>
        </div>
      </div>
      {done && <ExportLine summary={done} />}
      {a.helperMissing && (
        <p class="q-problem" role="status">
          Touch-up is off: this copy of Quenwick can't develop raws (its helper is missing). Picking, stars, keywords and the map still work.
        </p>
      )}
      {mode.value === 'map' ? (
        <BrowseMap files={pictures} />
      ) : pictures.length === 0 ? (
        <p class="q-empty">The job has no pictures.</p>
      ) : (
        <ul class="q-browse-grid" aria-label="Pictures">
          {pictures.map((f) => (
            <Tile
              key={f.path}
              file={f}
              selected={sel.has(f.path)}
              touched={isSet(edits[f.path])}
              thumb={thumbnails.value.get(f.path) ?? ''}
              touchable={touchablePaths.includes(f.path)}
              onSelect={(e) => select(f.path, e)}
              onOpen={() => open(f.path)}
            />
          ))}
        </ul>
      )}
      <TouchUpScreen />
    </section>
  );
}

function Tile(props: {
  file: JobFile;
  selected: boolean;
  touched: boolean;
  thumb: string;
  touchable: boolean;
  onSelect: (e: MouseEvent) => void;
  onOpen: () => void;
}) {
  const { file: f, selected, touched, thumb, touchable } = props;
  // A JPEG with no preview yet shows itself; a picture that can't be shown gets the placeholder.
  const [failed, setFailed] = useState('');
  const wanted = thumb || f.preview || (/\.jpe?g$/i.test(f.path) ? f.path : '');
  const src = wanted !== failed ? wanted : '';
  return (
    <li class={`q-browse-tile${selected ? ' is-selected' : ''}`} title={f.path}>
      <button
        type="button"
        class="q-browse-pick"
        aria-pressed={selected}
        aria-label={f.name}
        onClick={props.onSelect}
        onDblClick={touchable ? props.onOpen : undefined}
      >
        {src ? (
          <img
            class="q-browse-thumb"
            src={assetUrl(src)}
            alt=""
            loading="lazy"
            draggable={false}
            data-developed={thumb ? 'yes' : undefined}
            onError={() => setFailed(src)}
          />
        ) : (
          <span class="q-browse-thumb q-browse-none">No preview</span>
        )}
        <span class="q-browse-name">
          {f.name}
          {touched && (
            <span class="q-browse-touched" title="Touched up">
              {' '}
              ✎
            </span>
          )}
        </span>
      </button>
    </li>
  );
}

function BrowseMap({ files }: { files: readonly JobFile[] }) {
  const Map = mapView.value;
  return Map ? (
    <Map files={files} />
  ) : (
    <div class="q-empty-panel">
      <strong>{NOT_YET}</strong>
    </div>
  );
}
