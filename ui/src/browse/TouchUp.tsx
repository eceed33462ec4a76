// The touch-up screen: a picture developed by the program with the settings of its sliders,
// white balance from a spot, straightening and crop, over the browse view. The settings go into
// the job as they change; the program only renders. A picture the developer can't open shows
// why, with every control off.

import { useEffect, useMemo, useRef, useState } from 'preact/hooks';
import { assetUrl, errorText } from '../bridge';
import * as commands from '../bridge/commands';
import type { DevelopParams, DevelopProbe } from '../bridge/commands';
import { Dialog } from '../core/Dialog';
import { baseName } from '../core/job';
import { editorOpen, job, updateJob } from '../core/state';
import { CANT_TOUCH_UP, STILL_WORKS } from './editable';
import { cropOfDrag, effectiveCrop, pointIn, shapeRatio, wholePicturePoint, type CropShape, type Point } from './geometry';
import { RenderQueue, type RenderAnswer } from './renderQueue';
import { exportJpegs, type ExportSummary } from './runExport';
import { jobEdits, withEdits, withValue, without, type Crop, type TouchUp } from './settings';
import { TouchUpPanel } from './TouchUpPanel';
import { copied, noteDevelopFailure, probe, probes, touchUp } from './state';

/** The longest side a render is asked for: the stage's in device pixels, at most 2560; 1600 before the stage has a size. */
export function renderSize(stageW: number, stageH: number, dpr: number): number {
  const px = Math.round(Math.max(stageW, stageH) * dpr);
  return px > 0 ? Math.min(2560, px) : 1600;
}

/** The settings a render is asked with: in crop mode without the crop, so the whole picture shows. */
function paramsFor(s: TouchUp, cropMode: boolean): DevelopParams {
  return { ...(cropMode ? without(s, 'crop') : s) };
}

interface Shown {
  path: string;
  url: string;
  w: number;
  h: number;
  /** Whether the render carries the crop (it doesn't in crop mode). */
  cropped: boolean;
}

export function TouchUpScreen() {
  const open = touchUp.value;
  useEffect(() => {
    editorOpen.value = open !== null;
  }, [open !== null]);
  // Leaving the browse view closes the screen with it: it never comes back by itself later.
  useEffect(
    () => () => {
      touchUp.value = null;
      editorOpen.value = false;
    },
    [],
  );
  if (!open) return null;
  return <TouchUpDialog paths={open.paths} index={open.index} />;
}

function TouchUpDialog({ paths, index }: { paths: readonly string[]; index: number }) {
  const path = paths[index] ?? '';
  const settings = jobEdits(job.value)[path] ?? {};
  const file = job.value.files.find((f) => f.path === path);
  const answer: DevelopProbe | undefined = probes.value.get(path);
  const usable = answer?.ok === true;

  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState('');
  const [before, setBefore] = useState(false);
  const [cropMode, setCropMode] = useState(false);
  const [picking, setPicking] = useState(false);
  const [shape, setShape] = useState<CropShape>('Free');
  const [autoRunning, setAutoRunning] = useState(false);
  const [drag, setDrag] = useState<{ press: Point; crop: Crop | null } | null>(null);
  const [exported, setExported] = useState<ExportSummary | null>(null);
  const [stage, setStage] = useState({ w: 0, h: 0 });
  const stageRef = useRef<HTMLDivElement>(null);
  const pictureRef = useRef<HTMLDivElement>(null);

  // The picture shown now, for answers (Auto, white balance) that arrive after the user moved on.
  const live = useRef(path);
  live.current = path;
  const queue = useMemo(
    () =>
      new RenderQueue(
        (r) => commands.developRender(r.path, r.params, renderSize(stageRef.current?.clientWidth ?? 0, stageRef.current?.clientHeight ?? 0, window.devicePixelRatio || 1), r.draft),
        (a: RenderAnswer) => {
          if ('failure' in a) {
            const text = errorText(a.failure);
            noteDevelopFailure(text);
            setError(text);
          } else if (a.picture.ok) {
            setShown({ path: a.request.path, url: assetUrl(a.picture.out), w: a.picture.w, h: a.picture.h, cropped: effectiveCrop(a.request.params.crop as Crop | undefined) !== null });
            setError('');
          } else {
            setError(a.picture.error || "Couldn't develop this file.");
          }
        },
      ),
    [],
  );
  useEffect(() => () => queue.cancel(), [queue]);

  // A new picture: forget the last one's image, probe it once.
  useEffect(() => {
    queue.setPath(path);
    setShown(null);
    setError('');
    setPicking(false);
    setDrag(null);
    void probe(path);
  }, [path]);

  // The stage's size, for the render size and the picture's fit.
  useEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const measure = () => setStage({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const hasStage = stage.w > 0;

  // A full render when the probe turns ok, the picture changes, the stage first has a width, crop mode toggles.
  useEffect(() => {
    if (usable && hasStage) queue.full(paramsFor(settings, cropMode));
  }, [usable, path, hasStage, cropMode]);

  const store = (next: TouchUp) => {
    updateJob((j) => withEdits(j, { [path]: next }));
    queue.changed(paramsFor(next, cropMode));
  };

  const runAuto = async () => {
    if (!usable || autoRunning) return;
    setAutoRunning(true);
    try {
      const wb: { temp?: number; tint?: number } = {};
      if (settings.temp !== undefined) wb.temp = settings.temp;
      if (settings.tint !== undefined) wb.tint = settings.tint;
      const a = await commands.developAuto(path, wb);
      if (live.current !== path) return;
      if (!a.ok) {
        setError(a.error || "Auto couldn't read this picture.");
        return;
      }
      let next = jobEdits(job.value)[path] ?? {};
      for (const key of ['exposure', 'shadows', 'highlights', 'contrast', 'vibrance'] as const) next = withValue(next, key, a[key]);
      store(next);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setAutoRunning(false);
    }
  };

  const pickWhite = async (at: Point) => {
    setPicking(false);
    const aspect = answer && answer.w > 0 && answer.h > 0 ? answer.w / answer.h : shown ? shownAspect(shown, settings) : 1.5;
    const whole = wholePicturePoint(at, settings, shown?.cropped ?? false, aspect);
    try {
      const a = await commands.developNeutral(path, { ...settings }, whole.x, whole.y);
      if (live.current !== path) return;
      if (a.ok && a.temp !== null) {
        const now = jobEdits(job.value)[path] ?? {};
        store({ ...now, temp: Math.round(a.temp), tint: Math.round(a.tint ?? 0) });
      } else {
        setError(a.error || "Couldn't read a white balance there.");
      }
    } catch (e) {
      setError(errorText(e));
    }
  };

  const close = () => (touchUp.value = null);
  const go = (step: number) => {
    const to = index + step;
    if (to >= 0 && to < paths.length) touchUp.value = { paths, index: to };
  };

  // Keys, before every other handler: the frame's and the browse grid's never see them.
  const keys = useRef({ go, close, runAuto, cropMode, picking, usable });
  keys.current = { go, close, runAuto, cropMode, picking, usable };
  useEffect(() => {
    const down = (e: KeyboardEvent) => {
      const k = keys.current;
      const t = e.target as HTMLElement | null;
      const input = t?.tagName === 'INPUT';
      const range = input && (t as HTMLInputElement).type === 'range';
      if ((input && !range) || t?.tagName === 'SELECT' || t?.tagName === 'TEXTAREA' || t?.isContentEditable) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        e.stopPropagation();
        if (k.cropMode) setCropMode(false);
        else if (k.picking) setPicking(false);
        else k.close();
        return;
      }
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if ((e.key === 'ArrowRight' || e.key === 'ArrowLeft') && !input) {
        e.preventDefault();
        e.stopPropagation();
        k.go(e.key === 'ArrowRight' ? 1 : -1);
      } else if (e.key === 'a' || e.key === 'A') {
        e.preventDefault();
        e.stopPropagation();
        void k.runAuto();
      } else if (e.key === 'b' || e.key === 'B' || e.key === '\\') {
        e.preventDefault();
        e.stopPropagation();
        setBefore(true);
      }
    };
    const up = (e: KeyboardEvent) => {
      if (e.key === 'b' || e.key === 'B' || e.key === '\\') setBefore(false);
    };
    window.addEventListener('keydown', down, true);
    window.addEventListener('keyup', up, true);
    return () => {
      window.removeEventListener('keydown', down, true);
      window.removeEventListener('keyup', up, true);
    };
  }, []);

  const preview = file?.preview ? assetUrl(file.preview) : '';
  const current = shown && shown.path === path ? shown : null;
  const showPreview = before || !current;
  const tag = before ? 'Before' : !current && usable ? 'Developing…' : '';
  const aspect = current && current.w > 0 && current.h > 0 ? current.w / current.h : answer && answer.w > 0 && answer.h > 0 ? answer.w / answer.h : 1.5;
  const fit = fitted(stage.w, stage.h, aspect);
  const cropShown = current?.cropped ? null : cropMode ? (drag ? drag.crop : effectiveCrop(settings.crop)) : null;

  const onPointerDown = (e: PointerEvent) => {
    if (!usable || !pictureRef.current) return;
    const at = pointIn(pictureRef.current.getBoundingClientRect(), e.clientX, e.clientY);
    if (picking) {
      // A click outside the picture does nothing, and pick mode stays on.
      if (at) void pickWhite(at);
      return;
    }
    if (!cropMode || !at) return;
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    setDrag({ press: at, crop: null });
  };
  const dragTo = (e: PointerEvent) => {
    const box = pictureRef.current?.getBoundingClientRect();
    if (!drag || !box) return null;
    const pointer = { x: (e.clientX - box.left) / box.width, y: (e.clientY - box.top) / box.height };
    return cropOfDrag(drag.press, pointer, shapeRatio(shape, aspect), aspect);
  };
  const onPointerMove = (e: PointerEvent) => {
    if (drag) setDrag({ ...drag, crop: dragTo(e) });
  };
  const onPointerUp = (e: PointerEvent) => {
    if (!drag) return;
    const crop = dragTo(e);
    setDrag(null);
    // A drag of 2% or less stores nothing.
    if (crop) {
      const next = { ...settings, crop };
      updateJob((j) => withEdits(j, { [path]: next }));
      queue.full(paramsFor(next, cropMode));
    }
  };

  const off = !usable;

  return (
    <div class="q-touchup-scrim">
      <Dialog class="q-touchup" labelledBy="q-touchup-name" onClose={close} closeOnEscape={false}>
        <header class="q-touchup-bar">
          <div class="q-touchup-title">
            <h2 id="q-touchup-name">{baseName(path)}</h2>
            <span class="q-muted">
              {(index + 1).toLocaleString()} of {paths.length.toLocaleString()}
            </span>
          </div>
          <div class="q-touchup-nav">
            <button type="button" class="q-btn" disabled={index === 0} onClick={() => go(-1)}>
              ‹ Previous
            </button>
            <button type="button" class="q-btn" disabled={index >= paths.length - 1} onClick={() => go(1)}>
              Next ›
            </button>
            <button type="button" class="q-btn" disabled={off} onClick={() => void exportJpegs([path]).then((done) => done && setExported(done))}>
              Export JPEG…
            </button>
            <button type="button" class="q-btn q-btn-primary" onClick={close}>
              Done
            </button>
          </div>
        </header>
        <div class="q-touchup-body">
          <div class="q-touchup-stage" ref={stageRef}>
            {answer && !answer.ok ? (
              <div class="q-touchup-cant" role="status">
                <strong>{CANT_TOUCH_UP}</strong>
                <p>{answer.error}</p>
                <p class="q-muted">{STILL_WORKS}</p>
              </div>
            ) : (
              <div
                class={`q-touchup-picture${picking ? ' is-picking' : ''}${cropMode ? ' is-cropping' : ''}`}
                ref={pictureRef}
                style={{ width: `${fit.w}px`, height: `${fit.h}px` }}
                onPointerDown={onPointerDown}
                onPointerMove={onPointerMove}
                onPointerUp={onPointerUp}
                data-testid="touchup-picture"
              >
                {showPreview ? (
                  preview ? <img src={preview} alt="" draggable={false} /> : <span class="q-touchup-blank" />
                ) : (
                  <img src={current!.url} alt={`${baseName(path)}, touched up`} draggable={false} data-testid="touchup-render" />
                )}
                {cropShown && (
                  <div
                    class="q-touchup-crop"
                    style={{ left: `${cropShown.x * 100}%`, top: `${cropShown.y * 100}%`, width: `${cropShown.w * 100}%`, height: `${cropShown.h * 100}%` }}
                  />
                )}
                {tag && <span class="q-touchup-tag">{tag}</span>}
              </div>
            )}
          </div>
          <TouchUpPanel
            settings={settings}
            probe={answer}
            off={off}
            autoRunning={autoRunning}
            picking={picking}
            cropMode={cropMode}
            shape={shape}
            error={error}
            exported={exported}
            onAuto={() => void runAuto()}
            onPicking={setPicking}
            onCropMode={setCropMode}
            onShape={setShape}
            onBefore={setBefore}
            onCopy={() => (copied.value = { settings: { ...settings }, from: path })}
            onChange={store}
          />
        </div>
      </Dialog>
    </div>
  );
}

/** The largest box of this aspect inside the stage, less a margin. */
function fitted(w: number, h: number, aspect: number): { w: number; h: number } {
  const room = { w: Math.max(0, w - 32), h: Math.max(0, h - 32) };
  if (room.w === 0 || room.h === 0) return { w: 0, h: 0 };
  return room.w / room.h > aspect ? { w: Math.round(room.h * aspect), h: room.h } : { w: room.w, h: Math.round(room.w / aspect) };
}

/** The whole picture's aspect as a cropped render shows it. */
function shownAspect(s: Shown, settings: TouchUp): number {
  const crop = s.cropped ? effectiveCrop(settings.crop) : null;
  if (!(s.w > 0 && s.h > 0)) return 1.5;
  return crop ? s.w / crop.w / (s.h / crop.h) : s.w / s.h;
}
