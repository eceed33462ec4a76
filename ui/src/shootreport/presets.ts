// The client presets of "clients.json" as the report look uses them: each preset's "brand"
// {name, logo, accent, theme}. The file is read leniently (anything unreadable is no
// presets); a change merges into one preset's brand and keeps every other key as it was.

import { loadAppFile, saveAppFile } from '../bridge/commands';
import { isObject, parseJson } from '../settings/json';
import type { Brand } from './report';

export const CLIENTS_FILE = 'clients.json';

export type Preset = Record<string, unknown> & { name: string };

export async function readPresets(): Promise<Preset[]> {
  const text = await loadAppFile(CLIENTS_FILE);
  return presetsOf(text);
}

export function presetsOf(text: string | null): Preset[] {
  const v = parseJson(text);
  return Array.isArray(v) ? v.filter((p): p is Preset => isObject(p) && typeof p.name === 'string') : [];
}

/** A preset's brand, its fields of the wrong type left out; none when it has none. */
export function brandOf(presets: readonly Preset[], name: string): Brand | undefined {
  const b = presets.find((p) => p.name === name)?.brand;
  if (!isObject(b)) return undefined;
  const out: Brand = {};
  if (typeof b.name === 'string') out.name = b.name;
  if (typeof b.logo === 'string') out.logo = b.logo;
  if (typeof b.accent === 'string' && /^#[0-9a-fA-F]{6}$/.test(b.accent)) out.accent = b.accent;
  if (b.theme === 'light' || b.theme === 'dark') out.theme = b.theme;
  return out;
}

/** The presets with a change merged into one preset's brand (null removes the look). */
export function withBrand(presets: readonly Preset[], name: string, change: Partial<Brand> | null): Preset[] {
  const found = presets.some((p) => p.name === name);
  const list = found ? [...presets] : [...presets, { name }];
  return list.map((p) => {
    if (p.name !== name) return p;
    const { brand, ...rest } = p;
    if (change === null) return rest as Preset;
    return { ...rest, brand: { ...(isObject(brand) ? brand : {}), ...change } } as Preset;
  });
}

export async function savePresets(presets: readonly Preset[]): Promise<void> {
  await saveAppFile(CLIENTS_FILE, JSON.stringify(presets, null, 1));
}
