// "Pick selects": the full-window culling screen over the job's stills. The user steps through
// the frames with the keys, gives stars, rejects and accepts, compares, looks at bursts, zooms
// to 100% at the focus point, saves the stars into the files and hands the unrated frames to
// the trash flow. Marks live in the job (core/picks); the logic is in the plain modules beside.

import { useCallback, useEffect, useRef, useState } from 'preact/hooks';
import { assetUrl as assetUrlOf, windows } from '../bridge';
import { activeFiles, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { rejectedPaths, withMarks, type PickMark } from '../core/picks';
import { isBusy, job, pickerOpen, updateJob } from '../core/state';
import { counted } from '../core/text';
import { recordsOf, store } from '../metadata/keywordStore';
import { markRecords, saveStars, shownStars, unsavedStars } from '../metadata/saveStars';
import { foundPairs, refreshPairs } from '../metadata/writeKeywords';
import { burstAt, burstEndAfter, burstsOf, burstStartBefore, burstWindow } from './bursts';
import { barText, burstLabel, cameraLine, FILTERS, shownIndexes, type Filter } from './frames';
import { decodedImage, factsVersion, fullPaths, histogramOf, measureSharpness, sharpness, sources, unturned, wantFullSize } from './images';
import { cellsPerRow, escapeStep, pickCommand, type PickCommand, type View } from './keys';
import { HistogramBox, KeySheet, MarkBadge, SaveSheet } from './PickerParts';
import { accept, giveStars, popUndo, pushUndo, toggleReject, unmark, type MarkChange } from './marks';
import type { Histogram } from './pixels';
import { Picture, turnOf } from './Picture';
import { openTrashDialog } from './trash';
import { clickZoom, FIT, fitScale, isDrag, orientedPoint, pan, wheelZoom, zoomIn, zoomKey, zoomLabel, zoomOut, type Zoom } from './zoom';

/** Where the picker opens (a path of the job), set by the frame's "pick" action. */
export let pickStart: string | null = null;
export function setPickStart(path: string | null): void {
  pickStart = path;
}

const VIEWS: [View, string, string][] = [
  ['one', 'One', 'E'],
  ['compare', 'Compare', 'C'],
  ['burst', 'Burst', 'B'],
  ['grid', 'Grid', 'G'],
];

/** The frames of the picker: the job's stills in job order, a RAW's JPEG twin not on its own. */
export function pickerFrames(files: readonly JobFile[], leftOut: readonly string[], twins: ReadonlySet<string>): JobFile[] {
  return activeFiles({ files: [...files], leftOut: [...leftOut] }).filter((f) => f.kind === 'still' && !twins.has(f.path));
}

/** The frames of the job, computed again only when its files, left-out list or pairs change. */
let framesMemo: { files: unknown; leftOut: unknown; pairs: unknown; frames: JobFile[] } | null = null;
function jobFrames(): JobFile[] {
  const j = job.value;
  const pairs = foundPairs.value;
  if (framesMemo && framesMemo.files === j.files && framesMemo.leftOut === j.leftOut && framesMemo.pairs === pairs) return framesMemo.frames;
  const frames = pickerFrames(j.files, j.leftOut, new Set(pairs.map((p) => p.jpeg)));
  framesMemo = { files: j.files, leftOut: j.leftOut, pairs, frames };
  return frames;
}

/**
 * A state of the screen whose latest value the key handler reads at once: keys pressed faster
 * than the screen redraws each act on what the one before them did.
 */
function useLive<T>(initial: T | (() => T)): [T, (next: T | ((prev: T) => T)) => void, { current: T }] {
  const [value, setValue] = useState(initial);
  const ref = useRef(value);
  const set = useCallback((next: T | ((prev: T) => T)) => {
    ref.current = typeof next === 'function' ? (next as (prev: T) => T)(ref.current) : next;
    setValue(ref.current);
  }, []);
  return [value, set, ref];
}

export function PickerScreen({ onClose }: { onClose: () => void }) {
  void factsVersion.value;
  const [, setCurrent, currentRef] = useLive<string | null>(() => {
    const frames = jobFrames();
    return pickStart && frames.some((f) => f.path === pickStart) ? pickStart : (frames[0]?.path ?? null);
  });
  const [view, setView, viewRef] = useLive<View>('one');
  const [filter, setFilter, filterRef] = useLive<Filter>('all');
  const [selected, setSelected, selectedRef] = useLive<ReadonlySet<number>>(new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [zoom, setZoom, zoomRef] = useLive<Zoom>(FIT);
  const [fitAt, setFitAt] = useState(1);
  const [shown, setShown] = useState({ focus: false, camera: true, histogram: false, overlay: true, sheet: false });
  const [fullscreen, setFullscreen, fullscreenRef] = useLive(false);
  const [idle, setIdle] = useState(false);
  const [, setUndo, undoRef] = useLive<PickMark[][]>([]);
  const [toast, setToast] = useState<{ text: string; id: number } | null>(null);
  const [askSave, setAskSave] = useState(false);
  const [hist, setHist] = useState<Histogram | null>(null);
  const [message, setMessage] = useState<{ text: string; warn: boolean }[]>([]);
  const gridRef = useRef<HTMLDivElement>(null);

  /** What the screen shows now, from the job and the latest state. */
  const derive = () => {
    const j = job.value;
    const frames = jobFrames();
    const records = recordsOf(store.value?.doc);
    const rejected = rejectedPaths(j.kept);
    const marks: PickMark[] = frames.map((f) => ({ path: f.path, stars: shownStars(j, f.path, records, rejected), rejected: rejected.has(f.path) }));
    const paths = frames.map((f) => f.path);
    const bursts = burstsOf(
      frames.map((f) => {
        const facts = sources.facts.get(f.path);
        return { camera: f.camera, time: facts?.time ?? null, captured: f.captured, seq: facts?.seq ?? null };
      }),
    );
    const visible = shownIndexes(marks, filterRef.current, bursts, sharpness.value);
    const index = Math.max(0, paths.indexOf(currentRef.current ?? ''));
    const pos = visible.indexOf(index);
    const here = pos >= 0 ? pos : Math.max(0, visible.findIndex((i) => i > index));
    const cur = visible.length ? visible[Math.min(here, visible.length - 1)]! : -1;
    return { j, frames, marks, paths, bursts, visible, index, here, cur };
  };
  const { j, frames, marks, paths, bursts, visible, index, here, cur } = derive();
  const sharp = sharpness.value;
  const curFrame = cur >= 0 ? frames[cur]! : null;
  const burst = cur >= 0 ? burstAt(bursts, cur) : null;
  const fullFolder = j.previewsFolder ? `${j.previewsFolder.replace(/\/+$/, '')}/full` : '';
  const unsaved = unsavedStars(j);

  // A selection names frames by their place in the list, which a change of the list moves.
  useEffect(() => setSelected(new Set()), [frames]);

  // Facts, in batches from 20 frames before the start.
  useEffect(() => {
    void refreshPairs(job.value);
    void sources.loadFacts(paths, Math.max(0, index), () => factsVersion.value++);
  }, [frames]);

  // On screen and around it: full size asked for; the next and previous decoded ahead.
  const onScreen = view === 'grid' ? [] : view === 'compare' ? visible.slice(Math.max(0, here), here + 2) : view === 'burst' && burst ? burstWindow(burst, cur) : cur >= 0 ? [cur] : [];
  const around = cur >= 0 && view !== 'grid' ? [visible[here + 1], visible[here + 2], visible[here - 1]].filter((i): i is number => i !== undefined) : [];
  const fulls = fullPaths.value;
  useEffect(() => {
    for (const i of [...onScreen, ...around]) wantFullSize(paths[i]!, fullFolder);
    for (const i of [visible[here + 1], visible[here - 1]]) {
      const full = i === undefined ? undefined : fulls.get(paths[i]!);
      if (full) void decodedImage(full).catch(() => undefined);
    }
  }, [onScreen.join(','), around.join(','), factsVersion.value, fulls]);

  // Sharpness for the frames on screen in the Burst view or under the sharpest filter, the
  // current frame in a burst, and every burst member under the sharpest filter.
  const toMeasure = new Set<number>();
  if (view === 'burst' || filter === 'sharpest') for (const i of onScreen) toMeasure.add(i);
  if (burst) toMeasure.add(cur);
  if (filter === 'sharpest') for (const [a, b] of bursts) for (let i = a; i <= b; i++) toMeasure.add(i);
  useEffect(() => {
    for (const i of toMeasure) {
      const p = paths[i]!;
      const full = fulls.get(p);
      if (!full) {
        wantFullSize(p, fullFolder);
        continue;
      }
      const f = sources.facts.get(p);
      const focus = f?.focus ? (unturned(p, full) ? { x: f.focus[0], y: f.focus[1] } : orientedPoint({ x: f.focus[0], y: f.focus[1] }, f.orientation)) : null;
      void measureSharpness(p, full, focus);
    }
  }, [[...toMeasure].join(','), fulls]);

  // The histogram of the current frame, when shown.
  const curFile = curFrame ? (fulls.get(curFrame.path) ?? (curFrame.preview || null)) : null;
  useEffect(() => {
    setHist(null);
    if (!shown.histogram || !curFile) return;
    let live = true;
    void histogramOf(curFile).then((h) => live && setHist(h));
    return () => void (live = false);
  }, [shown.histogram, curFile]);

  // Full screen hides the overlay after 2.2 s without the mouse moving.
  useEffect(() => {
    if (!fullscreen) return setIdle(false);
    let timer = setTimeout(() => setIdle(true), 2200);
    const moved = () => {
      setIdle(false);
      clearTimeout(timer);
      timer = setTimeout(() => setIdle(true), 2200);
    };
    window.addEventListener('mousemove', moved);
    return () => {
      clearTimeout(timer);
      window.removeEventListener('mousemove', moved);
    };
  }, [fullscreen]);

  useEffect(() => {
    if (!toast) return;
    const t = setTimeout(() => setToast(null), fullscreen ? 700 : 1600);
    return () => clearTimeout(t);
  }, [toast?.id]);

  const say = (text: string) => setToast({ text, id: Date.now() + Math.random() });
  const goTo = (i: number | undefined, keepSelection = true) => {
    const d = derive();
    if (i === undefined || i < 0 || i >= d.frames.length) return;
    setCurrent(d.paths[i]!);
    setZoom(FIT);
    if (!keepSelection) setSelected(new Set());
  };
  const step = (by: number, keepSelection = true) => {
    const d = derive();
    goTo(d.visible[Math.min(d.visible.length - 1, Math.max(0, d.here + by))], keepSelection);
  };

  const targets = (d: ReturnType<typeof derive>): number[] =>
    viewRef.current === 'grid' && selectedRef.current.size > 0 ? [...selectedRef.current].sort((a, b) => a - b) : d.cur >= 0 ? [d.cur] : [];
  const apply = (change: MarkChange, before: PickMark[]) => {
    updateJob((cj) => withMarks(cj, change.marks));
    markRecords(change.marks);
    setUndo((u) => pushUndo(u, before));
    say(change.toast);
  };
  const mark = (kind: 'stars' | 'reject' | 'accept' | 'unmark', n = 0) => {
    const d = derive();
    const t = targets(d);
    if (t.length === 0) return;
    const before = t.map((i) => d.marks[i]!);
    const change = kind === 'stars' ? giveStars(before, n) : kind === 'reject' ? toggleReject(before) : kind === 'accept' ? accept(before) : unmark(before);
    apply(change, before);
    const f = filterRef.current;
    const single = viewRef.current !== 'grid' && t.length === 1;
    const advance = single && ((kind === 'stars' && f !== 'unrated') || (kind === 'reject' && f === 'all' && change.marks[0]!.rejected) || kind === 'accept');
    // The marked frame may have left the filter's list: the next one is the one after it in the job.
    if (advance) goTo(d.visible[d.here + 1]);
  };

  const setFull = (on: boolean) => {
    setFullscreen(on);
    void windows.setFullscreen(on).catch(() => undefined);
  };
  const close = () => {
    if (fullscreenRef.current) setFull(false);
    onClose();
  };
  const escape = () => {
    const v = viewRef.current;
    const next = escapeStep({
      zoomed: zoomRef.current.kind === 'scale',
      fullscreen: fullscreenRef.current,
      selection: v === 'grid' ? selectedRef.current.size : 0,
      view: v,
      unsavedStars: unsavedStars(job.value),
    });
    if (next === 'unzoom') setZoom(FIT);
    else if (next === 'leave-fullscreen') setFull(false);
    else if (next === 'clear-selection') setSelected(new Set());
    else if (next === 'view-one') setView('one');
    else if (next === 'ask-save') setAskSave(true);
    else close();
  };
  const done = () => (unsavedStars(job.value) > 0 ? setAskSave(true) : close());

  const focusOf = (i: number) => {
    const f = sources.facts.get(derive().paths[i]!);
    return f?.focus ? orientedPoint({ x: f.focus[0], y: f.focus[1] }, f.orientation) : { x: 0.5, y: 0.5 };
  };

  const runSave = async (closeAfter: boolean) => {
    setAskSave(false);
    try {
      const out = await saveStars();
      if (out) setMessage(out.lines);
      if (closeAfter && !(out?.lines.some((l) => l.warn) ?? false)) close();
    } catch (e) {
      setMessage([{ text: e instanceof Error ? e.message : String(e), warn: true }]);
    }
  };

  const tagOnlyStarred = () => {
    const without = frames.filter((_, i) => marks[i]!.stars === 0).map((f) => f.path);
    if (without.length === 0) return;
    updateJob((cj) => ({ ...cj, leftOut: [...cj.leftOut, ...without.filter((p) => !cj.leftOut.includes(p))] }));
    const text = `${counted(without.length, 'frame', 'frames')} without stars left out of the job; bring them back in Every file.`;
    addLog(text);
    setMessage([{ text, warn: false }]);
  };

  const toTrash = () => {
    const twinOf = new Map(foundPairs.value.map((p) => [p.raw, p.jpeg]));
    openTrashDialog({
      unrated: frames.filter((_, i) => !marks[i]!.rejected && marks[i]!.stars === 0).map((f) => f.path),
      rejected: frames.filter((_, i) => marks[i]!.rejected).map((f) => f.path),
      twinOf,
    });
  };

  const run = (c: PickCommand) => {
    const d = derive();
    const { visible: vis, marks: ms, cur: at, bursts: bs } = d;
    switch (c.kind) {
      case 'stars':
        return mark('stars', c.n);
      case 'reject':
      case 'accept':
      case 'unmark':
        return mark(c.kind);
      case 'undo': {
        const u = popUndo(undoRef.current);
        if (!u) return;
        updateJob((cj) => withMarks(cj, u.marks));
        markRecords(u.marks);
        setUndo(u.stack);
        return say('Undone');
      }
      case 'step':
        return step(c.by, c.keepSelection);
      case 'row': {
        const rowLength = cellsPerRow(gridRef.current?.clientWidth ?? null, gridRef.current?.querySelector<HTMLElement>('.q-pick-cell')?.offsetWidth ?? null);
        return step(c.by * rowLength);
      }
      case 'first':
        return goTo(vis[0]);
      case 'last':
        return goTo(vis[vis.length - 1]);
      case 'next-unrated': {
        const next = vis.find((i) => i > at && !ms[i]!.rejected && ms[i]!.stars === 0);
        return next === undefined ? say('No unrated frames after this one') : goTo(next);
      }
      case 'burst-start':
        return goTo(burstStartBefore(bs, at));
      case 'burst-end':
        return goTo(burstEndAfter(bs, at, d.frames.length));
      case 'view':
        setZoom(FIT);
        return setView(c.view);
      case 'zoom':
        if (viewRef.current !== 'one' || at < 0) return;
        return setZoom(zoomKey(zoomRef.current, c.level, focusOf(at)));
      case 'zoom-in':
        if (viewRef.current !== 'one' || at < 0) return;
        return setZoom(zoomIn(zoomRef.current, focusOf(at)));
      case 'zoom-out':
        return setZoom(zoomOut(zoomRef.current));
      case 'toggle':
        if (c.what === 'fullscreen') return setFull(!fullscreenRef.current);
        {
          const what = c.what;
          return setShown((s) => ({ ...s, [what]: !s[what] }));
        }
      case 'select-all':
        return setSelected(new Set(vis));
      case 'escape':
        return escape();
    }
  };

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      // Asked of the page rather than of this render's state: the handler of the render before
      // the closing question went away may still be the one listening.
      if (document.querySelector('.q-pick-ask, .q-trash-dialog')) return;
      const t = e.target as HTMLElement | null;
      if (t && (t.tagName === 'INPUT' || t.tagName === 'SELECT' || t.tagName === 'TEXTAREA') && e.key !== 'Escape') return;
      if (t?.tagName === 'BUTTON' && (e.key === 'Enter' || e.key === ' ')) return;
      const c = pickCommand(e, viewRef.current === 'grid');
      if (!c) return;
      e.preventDefault();
      e.stopPropagation();
      run(c);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const pictureOf = (i: number, opts: { zoomable: boolean; current: boolean }) => {
    const f = frames[i]!;
    const facts = sources.facts.get(f.path);
    const full = fulls.get(f.path) ?? null;
    const file = full ?? (f.preview || null);
    const b = burstAt(bursts, i);
    const m = marks[i]!;
    const onMouseDown = (e: MouseEvent, stageEl: HTMLDivElement, pic: { w: number; h: number }) => {
      if (!opts.zoomable) {
        goTo(i);
        return;
      }
      const x0 = e.clientX;
      const y0 = e.clientY;
      let last = { x: x0, y: y0 };
      let dragged = false;
      const moveTo = (ev: MouseEvent) => {
        if (!dragged && !isDrag(ev.clientX - x0, ev.clientY - y0)) return;
        dragged = true;
        setZoom((z) => pan(z, -(ev.clientX - last.x), -(ev.clientY - last.y), shownSize(pic, z)));
        last = { x: ev.clientX, y: ev.clientY };
      };
      const up = (ev: MouseEvent) => {
        window.removeEventListener('mousemove', moveTo);
        window.removeEventListener('mouseup', up);
        if (dragged) return;
        const r = stageEl.getBoundingClientRect();
        const frameEl = stageEl.querySelector<HTMLElement>('.q-pick-frame');
        const fr = frameEl?.getBoundingClientRect();
        const spot = fr && fr.width > 0 ? { x: (ev.clientX - fr.left) / fr.width, y: (ev.clientY - fr.top) / fr.height } : { x: (ev.clientX - r.left) / r.width, y: (ev.clientY - r.top) / r.height };
        setZoom((z) => clickZoom(z, { x: Math.min(1, Math.max(0, spot.x)), y: Math.min(1, Math.max(0, spot.y)) }));
      };
      window.addEventListener('mousemove', moveTo);
      window.addEventListener('mouseup', up);
    };
    const onWheel = (e: WheelEvent, stageEl: HTMLDivElement, pic: { w: number; h: number }) => {
      if (!opts.zoomable) return;
      e.preventDefault();
      if (e.ctrlKey || e.metaKey) {
        const fr = stageEl.querySelector<HTMLElement>('.q-pick-frame')?.getBoundingClientRect();
        const pointer = fr && fr.width > 0 ? { x: (e.clientX - fr.left) / fr.width, y: (e.clientY - fr.top) / fr.height } : { x: 0.5, y: 0.5 };
        setZoom((z) => wheelZoom(z, fitAt, e.deltaY, pointer));
      } else {
        setZoom((z) => pan(z, e.deltaX, e.deltaY, shownSize(pic, z)));
      }
    };
    return (
      <Picture
        key={f.path}
        file={file}
        loading={!full}
        turn={full && facts && unturned(f.path, full) ? turnOf(facts.orientation) : 0}
        zoom={opts.zoomable ? zoom : FIT}
        focus={facts?.focus ?? null}
        orientation={facts?.orientation ?? 1}
        showFocus={shown.focus}
        caption={shown.camera && facts ? cameraLine(facts) || null : null}
        label={b ? burstLabel(b, i, paths, sharp) : null}
        current={opts.current}
        onSize={opts.zoomable ? (stage, pic) => setFitAt(fitScale(stage, pic, window.devicePixelRatio || 1)) : undefined}
        onMouseDown={onMouseDown}
        onWheel={onWheel}
        badge={<MarkBadge mark={m} name={f.name} />}
      />
    );
  };

  const overlayHidden = !shown.overlay || (fullscreen && idle);
  return (
    <div class={`q-picker${fullscreen ? ' is-fullscreen' : ''}`} role="dialog" aria-modal="true" aria-label="Pick selects">
      <header class={`q-pick-head${overlayHidden ? ' is-hidden' : ''}`}>
        <h2>Pick selects</h2>
        <span class="q-pick-bar" data-testid="pick-bar">
          {barText(Math.max(0, here), visible.length, marks)}
        </span>
        <label class="q-pick-filter">
          <span class="q-sr">Show</span>
          <select value={filter} onChange={(e) => setFilter(e.currentTarget.value as Filter)} aria-label="Show">
            {FILTERS.map(([v, label]) => (
              <option key={v} value={v}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <div class="q-pick-views" role="group" aria-label="View">
          {VIEWS.map(([v, label, key]) => (
            <button key={v} type="button" class={`q-btn q-btn-small${view === v ? ' q-btn-primary' : ''}`} aria-pressed={view === v} title={`${label} (${key})`} onClick={() => run({ kind: 'view', view: v })}>
              {label}
            </button>
          ))}
        </div>
        <span class="q-pick-zoom">{zoomLabel(zoom)}</span>
        <div class="q-pick-actions">
          <button type="button" class="q-btn q-btn-small q-btn-primary" disabled={unsaved === 0 || isBusy.value} onClick={() => void runSave(false)}>
            {unsaved > 0 ? `Save stars to ${counted(unsaved, 'file', 'files')}` : 'Stars saved'}
          </button>
          <button type="button" class="q-btn q-btn-small" disabled={isBusy.value || !marks.some((m) => m.rejected || m.stars === 0)} onClick={toTrash}>
            Move unrated to Trash…
          </button>
          <button type="button" class="q-btn q-btn-small" disabled={!marks.some((m) => m.stars === 0) || !marks.some((m) => m.stars > 0)} onClick={tagOnlyStarred}>
            Tag only the starred
          </button>
          <button type="button" class="q-btn q-btn-small" onClick={() => setFull(!fullscreen)} title="F">
            Full screen
          </button>
          <button type="button" class="q-btn q-btn-small" onClick={() => setShown((s) => ({ ...s, sheet: !s.sheet }))} title="?">
            Keys
          </button>
          <button type="button" class="q-btn q-btn-small" onClick={done}>
            Done
          </button>
        </div>
      </header>
      {message.length > 0 && (
        <div class="q-pick-message" role="status">
          {message.map((m) => (
            <p key={m.text} class={m.warn ? 'q-warning' : ''}>
              {m.text}
            </p>
          ))}
          <button type="button" class="q-btn q-btn-quiet q-btn-small" aria-label="Dismiss" onClick={() => setMessage([])}>
            ×
          </button>
        </div>
      )}
      <main class={`q-pick-main is-${view}`} style={view === 'burst' ? { '--burst-columns': String(Math.min(4, Math.max(1, onScreen.length))) } : undefined}>
        {visible.length === 0 && <div class="q-pick-nothing">Nothing here</div>}
        {visible.length > 0 && view === 'one' && cur >= 0 && pictureOf(cur, { zoomable: true, current: true })}
        {visible.length > 0 && view === 'compare' && onScreen.map((i) => pictureOf(i, { zoomable: false, current: i === cur }))}
        {visible.length > 0 && view === 'burst' && (burst ? onScreen.map((i) => pictureOf(i, { zoomable: false, current: i === cur })) : <div class="q-pick-nothing">This frame isn't in a burst.</div>)}
        {visible.length > 0 && view === 'grid' && (
          <div class="q-pick-grid" ref={gridRef} role="grid" aria-label="Frames">
            {visible.map((i) => {
              const f = frames[i]!;
              const isSel = selected.has(i);
              return (
                <button
                  key={f.path}
                  type="button"
                  role="gridcell"
                  aria-selected={isSel}
                  class={`q-pick-cell${i === cur ? ' is-current' : ''}${isSel ? ' is-selected' : ''}${marks[i]!.rejected ? ' is-rejected' : ''}`}
                  onClick={(e) => {
                    const next = new Set(e.shiftKey || e.ctrlKey || e.metaKey ? selected : []);
                    if (e.shiftKey && anchor !== null) {
                      const [a, b] = [Math.min(anchor, i), Math.max(anchor, i)];
                      for (const k of visible) if (k >= a && k <= b) next.add(k);
                    } else if ((e.ctrlKey || e.metaKey) && next.has(i)) next.delete(i);
                    else next.add(i);
                    if (!e.shiftKey) setAnchor(i);
                    setSelected(next);
                    setCurrent(f.path);
                  }}
                  onDblClick={() => {
                    setCurrent(f.path);
                    setSelected(new Set());
                    setView('one');
                  }}
                >
                  {f.preview ? <img src={assetUrlOf(f.preview)} alt="" loading="lazy" /> : <span class="q-pick-nopic">{f.name}</span>}
                  <MarkBadge mark={marks[i]!} name={f.name} />
                </button>
              );
            })}
          </div>
        )}
        {shown.histogram && hist && view === 'one' && <HistogramBox h={hist} />}
      </main>
      {toast && (
        <div class={`q-pick-toast${fullscreen ? ' is-large' : ''}`} role="status" key={toast.id}>
          {toast.text}
        </div>
      )}
      {shown.sheet && <KeySheet onClose={() => setShown((x) => ({ ...x, sheet: false }))} />}
      {askSave && <SaveSheet unsaved={unsaved} onSave={() => void runSave(true)} onLater={close} onKeep={() => setAskSave(false)} />}
    </div>
  );
}


/** The picture's size on the stage at a zoom, for panning by screen pixels. */
function shownSize(pic: { w: number; h: number }, z: Zoom): { w: number; h: number } {
  const dpr = window.devicePixelRatio || 1;
  return z.kind === 'scale' ? { w: (pic.w * z.scale) / dpr, h: (pic.h * z.scale) / dpr } : { w: 0, h: 0 };
}

/** The screen while `pickerOpen` is set. */
export function PickerLayer() {
  if (!pickerOpen.value) return null;
  return <PickerScreen onClose={() => (pickerOpen.value = false)} />;
}
