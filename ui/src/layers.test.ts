// The page's imports run one way. The bridge stands alone; the settings files sit on it;
// core (job state, job, steps, texts, errors, windows, the hand-over registry and the
// shared controls) sits on both; the features and the frame each sit on core and never
// import one another: features hand the frame their screens, rail entries, palette
// entries and actions through core's hand-over registry. Only the root sees everything.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const FEATURES = ['start', 'files', 'workspace', 'updates', 'diagnostics', 'log', 'keys', 'offload', 'jobs', 'tracks', 'cards', 'records', 'shootreport', 'metadata'];
const BELOW = ['bridge', 'settings', 'core'];

/** The folders a folder's modules may import besides their own. */
function allowed(folder: string): string[] | null {
  if (folder === 'bridge') return [];
  if (folder === 'settings') return ['bridge'];
  if (folder === 'core') return ['bridge', 'settings'];
  if (folder === 'frame') return BELOW;
  if (FEATURES.includes(folder)) return [...BELOW, ...FEATURES];
  return null; // the root (app, main) and the theme
}

function folderOf(path: string): string {
  const parts = path.replace(/^\.\//, '').split('/');
  return parts.length > 1 ? parts[0] : '';
}

function resolve(from: string, specifier: string): string {
  const parts = from.replace(/^\.\//, '').split('/').slice(0, -1);
  for (const p of specifier.split('/')) {
    if (p === '..') parts.pop();
    else if (p !== '.') parts.push(p);
  }
  return parts.join('/');
}

function importsOf(text: string): string[] {
  return [...text.matchAll(/(?:from|import)\s*\(?\s*'(\.[^']*)'/g)].map((m) => m[1]);
}

describe('the page imports one way', () => {
  it('every folder is placed in the order', () => {
    const unplaced = [...new Set(Object.keys(sources).map(folderOf))].filter(
      (f) => f !== '' && allowed(f) === null && f !== 'app' && f !== 'theme',
    );
    expect(unplaced).toEqual([]);
  });

  it('no module imports a folder above it or beside it', () => {
    const wrong: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      const folder = folderOf(path);
      const may = allowed(folder);
      if (may === null) continue;
      for (const specifier of importsOf(text)) {
        const to = resolve(path, specifier).split('/')[0];
        if (to !== folder && !may.includes(to)) wrong.push(`${path} imports ${specifier}`);
      }
    }
    expect(wrong).toEqual([]);
  });
});
