// One frame on the stage: the full-size picture (its preview until that has loaded), fitted or
// zoomed, with the focus box, the camera line and the burst label. The RAW's embedded JPEG is
// stored unturned, so it is turned here by the frame's orientation; previews and camera JPEGs
// carry their own.

import type { JSX } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';
import { assetUrl } from '../bridge';
import { focusBox, placement, type Zoom } from './zoom';

export interface PictureProps {
  file: string | null;
  /** The full size is still loading (the preview shows). */
  loading: boolean;
  /** Degrees to turn the stored picture by. */
  turn: 0 | 90 | 180 | 270;
  zoom: Zoom;
  focus: readonly [number, number, number, number] | null;
  orientation: number;
  showFocus: boolean;
  caption: string | null;
  label: string | null;
  current?: boolean;
  onSize?: (stage: { w: number; h: number }, pic: { w: number; h: number }) => void;
  onMouseDown?: (e: MouseEvent, stage: HTMLDivElement, pic: { w: number; h: number }) => void;
  onWheel?: (e: WheelEvent, stage: HTMLDivElement, pic: { w: number; h: number }) => void;
  badge?: JSX.Element | null;
}

/** The turn an orientation code asks for. */
export function turnOf(orientation: number): 0 | 90 | 180 | 270 {
  return orientation === 3 ? 180 : orientation === 6 ? 90 : orientation === 8 ? 270 : 0;
}

export function Picture(p: PictureProps) {
  const stageRef = useRef<HTMLDivElement>(null);
  const [stage, setStage] = useState({ w: 0, h: 0 });
  const [natural, setNatural] = useState({ w: 0, h: 0 });
  useLayoutEffect(() => {
    const el = stageRef.current;
    if (!el) return;
    const read = () => setStage({ w: el.clientWidth, h: el.clientHeight });
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const sideways = p.turn === 90 || p.turn === 270;
  const upright = sideways ? { w: natural.h, h: natural.w } : natural;
  const dpr = window.devicePixelRatio || 1;
  const place = upright.w > 0 && stage.w > 0 ? placement(stage, upright, p.zoom, dpr) : null;
  useLayoutEffect(() => {
    if (upright.w > 0 && stage.w > 0) p.onSize?.(stage, upright);
  }, [stage.w, stage.h, upright.w, upright.h]);
  const imgW = place ? (sideways ? place.h : place.w) : 0;
  const imgH = place ? (sideways ? place.w : place.h) : 0;
  const box = p.focus && p.showFocus ? focusBox(p.focus, p.orientation) : null;
  return (
    <figure class={`q-pick-picture${p.current ? ' is-current' : ''}`}>
      <div
        class="q-pick-stage"
        ref={stageRef}
        onMouseDown={(e) => stageRef.current && p.onMouseDown?.(e, stageRef.current, upright)}
        onWheel={(e) => stageRef.current && p.onWheel?.(e, stageRef.current, upright)}
        style={{ cursor: p.zoom.kind === 'fit' ? 'zoom-in' : 'zoom-out' }}
      >
        {p.file && (
          <div class="q-pick-frame" style={place ? { width: `${place.w}px`, height: `${place.h}px`, left: `${place.left}px`, top: `${place.top}px` } : { visibility: 'hidden' }}>
            <img
              key={p.file}
              src={assetUrl(p.file)}
              crossOrigin="anonymous"
              alt=""
              draggable={false}
              onLoad={(e) => setNatural({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
              style={
                place
                  ? {
                      width: `${imgW}px`,
                      height: `${imgH}px`,
                      left: `${(place.w - imgW) / 2}px`,
                      top: `${(place.h - imgH) / 2}px`,
                      transform: p.turn ? `rotate(${p.turn}deg)` : undefined,
                      imageOrientation: p.turn ? 'none' : undefined,
                    }
                  : undefined
              }
            />
            {box && (
              <div
                class="q-pick-focus"
                style={{ left: `${box.x * 100}%`, top: `${box.y * 100}%`, width: `${box.w * 100}%`, height: `${box.h * 100}%` }}
                aria-hidden="true"
              />
            )}
          </div>
        )}
        {!p.file && <div class="q-pick-nopic">No picture of this frame yet</div>}
        {p.loading && p.zoom.kind === 'scale' && <div class="q-pick-loading">loading full size…</div>}
        {p.badge}
      </div>
      {(p.caption || p.label) && (
        <figcaption class="q-pick-caption">
          {p.caption && <span data-testid="camera-line">{p.caption}</span>}
          {p.label && <span class="q-pick-burst-label" data-testid="burst-label">{p.label}</span>}
        </figcaption>
      )}
    </figure>
  );
}
