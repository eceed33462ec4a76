// The touch-up screen's column of settings: Auto and the white balance, the sliders under their
// headings, crop mode and its shape, the before view, copy and paste, and the screen's error or
// export line. It only shows the settings and hands every change to the screen.

import type { DevelopProbe } from '../bridge/commands';
import { ExportLine } from './ExportLine';
import { CROP_SHAPES, type CropShape } from './geometry';
import type { ExportSummary } from './runExport';
import { SLIDER_GROUPS, isSet, withValue, without, type Slider, type TouchUp } from './settings';
import { copied } from './state';

export interface PanelProps {
  settings: TouchUp;
  probe: DevelopProbe | undefined;
  /** Every control off: the developer can't open the picture (or hasn't said yet). */
  off: boolean;
  autoRunning: boolean;
  picking: boolean;
  cropMode: boolean;
  shape: CropShape;
  error: string;
  exported: ExportSummary | null;
  onAuto: () => void;
  onPicking: (on: boolean) => void;
  onCropMode: (on: boolean) => void;
  onShape: (shape: CropShape) => void;
  onBefore: (on: boolean) => void;
  onCopy: () => void;
  onChange: (next: TouchUp) => void;
}

export function TouchUpPanel(props: PanelProps) {
  const { settings, probe, off, autoRunning, picking, cropMode, shape, error, exported } = props;
  const { onAuto, onPicking, onCropMode, onShape, onBefore, onCopy, onChange } = props;
  const set = isSet(settings);
  return (
    <aside class="q-touchup-panel" aria-label="Touch-up settings">
      <div class="q-touchup-row">
        <button type="button" class="q-btn" disabled={off || autoRunning} onClick={onAuto} title="Auto (A)">
          {autoRunning ? 'Auto…' : 'Auto'}
        </button>
        <button type="button" class="q-btn" aria-pressed={picking} disabled={off} onClick={() => onPicking(!picking)}>
          {picking ? 'Click something white or grey…' : 'White balance from a spot'}
        </button>
        <button
          type="button"
          class="q-btn q-btn-quiet"
          disabled={off || (settings.temp === undefined && settings.tint === undefined)}
          onClick={() => onChange(without(settings, 'temp', 'tint'))}
        >
          As shot
        </button>
      </div>
      {SLIDER_GROUPS.map((g) => (
        <section class="q-touchup-group" key={g.heading} aria-label={g.heading}>
          <h3>{g.heading}</h3>
          {g.sliders.map((s) => (
            <SliderRow key={s.key} slider={s} settings={settings} probe={probe} disabled={off} onChange={onChange} />
          ))}
          {g.heading === 'Straighten & crop' && (
            <div class="q-touchup-row">
              <button type="button" class="q-btn" aria-pressed={cropMode} disabled={off} onClick={() => onCropMode(!cropMode)}>
                {cropMode ? 'Done cropping' : 'Crop…'}
              </button>
              <select aria-label="Crop shape" value={shape} disabled={off} onChange={(e) => onShape((e.target as HTMLSelectElement).value as CropShape)}>
                {CROP_SHAPES.map((c) => (
                  <option key={c} value={c}>
                    {c}
                  </option>
                ))}
              </select>
              <button type="button" class="q-btn q-btn-quiet" disabled={off || !settings.crop} onClick={() => onChange(without(settings, 'crop'))}>
                No crop
              </button>
            </div>
          )}
        </section>
      ))}
      <div class="q-touchup-row">
        <button
          type="button"
          class="q-btn"
          disabled={off}
          onPointerDown={() => onBefore(true)}
          onPointerUp={() => onBefore(false)}
          onPointerLeave={() => onBefore(false)}
          title="Or hold B"
        >
          Hold for before
        </button>
      </div>
      <div class="q-touchup-row">
        <button type="button" class="q-btn" disabled={off || !set} onClick={onCopy}>
          Copy
        </button>
        <button type="button" class="q-btn" disabled={off || !copied.value} onClick={() => copied.value && onChange({ ...copied.value.settings })}>
          Paste
        </button>
        <button type="button" class="q-btn q-btn-quiet" disabled={off || !set} onClick={() => onChange({})}>
          Reset all
        </button>
      </div>
      {error && (
        <p class="q-problem" role="alert">
          {error}
        </p>
      )}
      {exported && <ExportLine summary={exported} />}
    </aside>
  );
}

function SliderRow({
  slider: s,
  settings,
  probe: p,
  disabled,
  onChange,
}: {
  slider: Slider;
  settings: TouchUp;
  probe: DevelopProbe | undefined;
  disabled: boolean;
  onChange: (next: TouchUp) => void;
}) {
  const own = settings[s.key];
  const value = own ?? (s.key === 'temp' ? (p?.temp ?? 5500) : s.key === 'tint' ? (p?.tint ?? 0) : 0);
  const noNoise = s.key === 'noise' && p?.ok === true && !p.nr;
  const id = `q-touchup-${s.key}`;
  return (
    <div
      class="q-touchup-slider"
      title={s.key === 'temp' || s.key === 'tint' ? 'Double-click for as shot' : 'Double-click to reset'}
      onDblClick={() => !disabled && own !== undefined && onChange(without(settings, s.key))}
    >
      <label for={id}>{s.label}</label>
      <output for={id}>{noNoise ? 'n/a' : s.shown(value)}</output>
      <input
        id={id}
        type="range"
        min={s.min}
        max={s.max}
        step={s.step}
        value={value}
        disabled={disabled || noNoise}
        onInput={(e) => onChange(withValue(settings, s.key, Number((e.target as HTMLInputElement).value)))}
      />
    </div>
  );
}
