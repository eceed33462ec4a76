// The row "Shoot report look:" for a client preset: company, logo, accent and theme. Each
// change merges into the preset's brand and saves the client presets at once.

import { useEffect, useState } from 'preact/hooks';
import { dialog, errorText } from '../bridge';
import { readLogo } from '../bridge/commands';
import { addLog } from '../core/log';
import type { Brand } from './report';
import { brandOf, readPresets, savePresets, withBrand, type Preset } from './presets';
import './shootreport.css';

const LOGO_EXTENSIONS = ['png', 'jpg', 'jpeg', 'svg', 'PNG', 'JPG', 'JPEG', 'SVG'];

export function ReportLook({ preset }: { preset: string }) {
  const [presets, setPresets] = useState<Preset[] | null>(null);
  useEffect(() => {
    readPresets()
      .then(setPresets)
      .catch(() => setPresets([]));
  }, [preset]);
  if (!presets) return null;
  const brand = brandOf(presets, preset);

  const change = (c: Partial<Brand> | null) => {
    const next = withBrand(presets, preset, c);
    setPresets(next);
    savePresets(next).catch((e: unknown) => addLog(`Couldn't save client presets: ${errorText(e)}`, 'error'));
  };
  const chooseLogo = async () => {
    const path = await dialog.open({ title: 'Choose a logo for the report', filters: [{ name: 'Logo', extensions: LOGO_EXTENSIONS }] });
    if (!path || Array.isArray(path)) return;
    try {
      change({ logo: await readLogo(path) });
    } catch (e) {
      addLog(errorText(e), 'error');
    }
  };

  return (
    <div class="q-row q-report-look" role="group" aria-label="Shoot report look">
      <span class="q-report-look-head">Shoot report look:</span>
      <label class="q-field">
        <span>Company</span>
        <input type="text" value={brand?.name ?? ''} placeholder={preset} onChange={(e) => change({ name: (e.target as HTMLInputElement).value })} />
      </label>
      {brand?.logo && <img class="q-report-logo" src={brand.logo} alt="Logo" />}
      <button type="button" class="q-btn q-btn-small" onClick={() => void chooseLogo()}>
        {brand?.logo ? 'Change logo…' : 'Logo…'}
      </button>
      <label class="q-field">
        <span>Accent</span>
        <input type="color" value={brand?.accent ?? '#1f6fd1'} onChange={(e) => change({ accent: (e.target as HTMLInputElement).value })} />
      </label>
      <label class="q-field">
        <span>Theme</span>
        <select value={brand?.theme ?? 'light'} onChange={(e) => change({ theme: (e.target as HTMLSelectElement).value as 'light' | 'dark' })}>
          <option value="light">Light (prints well)</option>
          <option value="dark">Dark</option>
        </select>
      </label>
      {brand && (
        <button type="button" class="q-btn q-btn-quiet q-btn-small" onClick={() => change(null)}>
          Quenwick's look
        </button>
      )}
    </div>
  );
}
