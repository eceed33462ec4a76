// The page's imports run one way. The bridge stands alone; the settings files sit on it;
// core (job state, job, steps, texts, errors, windows, the hand-over registry and the
// shared controls) sits on both; the frame and the features each sit on core. Features hand
// the frame their screens, rail entries, palette entries and actions through core's
// hand-over registry, so the frame names none of them; a feature uses another only where
// FEATURE_USES says so. Only the root (app, main) sees everything. The program is reached
// through bridge/ alone: its commands through bridge/commands.ts, its events through
// bridge/events.ts, whose readers check every payload.
import { describe, expect, it } from 'vitest';

const sources = import.meta.glob(['./**/*.ts', './**/*.tsx', '!./**/*.test.ts', '!./**/*.test.tsx'], {
  query: '?raw',
  import: 'default',
  eager: true,
}) as Record<string, string>;

const readme = Object.values(import.meta.glob('../README.md', { query: '?raw', import: 'default', eager: true }) as Record<string, string>)[0] ?? '';

const BELOW = ['bridge', 'settings', 'core'];

/** The feature folders: those that register themselves with a provide.ts; each sits on core. */
const FEATURES = [...new Set(Object.keys(sources).filter((p) => /^\.\/[a-z]+\/provide\.tsx?$/.test(p)).map(folderOf))].filter(
  (f) => ![...BELOW, 'frame', 'app'].includes(f),
);

/**
 * The features a feature may import, each arrow for a thing the other one owns outright. A
 * new arrow is a design decision: add it here with its reason, never a cycle.
 */
const FEATURE_USES: Record<string, readonly string[]> = {
  // The job's tracks are read, kept and shown by the tracks feature.
  jobs: ['tracks'],
  // The status bar's problem report is the diagnostics feature's.
  log: ['diagnostics'],
  // The keyword store beside the job's folder; GPS positions and places from the tracks; the
  // job's preview size, which the selects copied from the previews are reported with.
  metadata: ['jobs', 'previews', 'tracks'],
  // The keyword store, where each still's preview or the reason it has none is kept.
  previews: ['jobs'],
  // The keyword store, where the shots found in each clip are merged into its record.
  sense: ['jobs'],
  // The keyword store the records go through; the CSV rule every CSV of the page follows; the tier
  // gate and the default model of the Gemini key screen; the
  // people shown, a block of the keywords step.
  tagging: ['files', 'jobs', 'keys', 'people'],
  // The keyword store, whose records forget which names went into which file.
  people: ['jobs'],
  // The keyword store, whose tag records leave with the files moved to the Trash; the star
  // saving of the metadata steps, and the RAW and JPEG pairs they find.
  picker: ['jobs', 'metadata'],
  // The overview's day links and its job set-up fields (credits, stills delivery, report presets).
  start: ['files', 'metadata', 'shootreport'],
  // The export step: the CSV rule every CSV of the page follows; the camera label of the scan;
  // the credits, places, releases, keyword settings and the stills' delivery block of the metadata
  // steps; the summary of the calls sent to the cloud; the companion app's takes the tracks read;
  // the client presets, whose `usesZolv` chooses the manifests' wording.
  exports: ['files', 'jobs', 'metadata', 'shootreport', 'tagging', 'tracks'],
};

/** The folders a folder's modules may import besides their own. */
function allowed(folder: string): readonly string[] | null {
  if (folder === 'bridge') return [];
  if (folder === 'settings') return ['bridge'];
  if (folder === 'core') return ['bridge', 'settings'];
  if (folder === 'frame') return BELOW;
  if (FEATURES.includes(folder)) return [...BELOW, ...(FEATURE_USES[folder] ?? [])];
  return null; // the root (app, main) and the theme
}

function folderOf(path: string): string {
  const parts = path.replace(/^\.\//, '').split('/');
  return parts.length > 1 ? parts[0]! : '';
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
  return [...text.matchAll(/(?:from|import)\s*\(?\s*'(\.[^']*)'/g)].map((m) => m[1]!);
}

/** The names a module imports from the bridge's own index (`../bridge`, `./index`). */
function bridgeIndexNames(path: string, text: string): string[] {
  const names: string[] = [];
  for (const m of text.matchAll(/import\s*(?:type\s*)?\{([^}]*)\}\s*from\s*'(\.[^']*)'/g)) {
    const to = resolve(path, m[2]!);
    if (to !== 'bridge' && to !== 'bridge/index') continue;
    names.push(...m[1]!.split(',').map((n) => n.trim().replace(/^type\s+/, '').split(/\s+as\s+/)[0]!).filter(Boolean));
  }
  return names;
}

/** The folder graph as the modules' imports draw it. */
function folderGraph(): Map<string, Set<string>> {
  const graph = new Map<string, Set<string>>();
  for (const [path, text] of Object.entries(sources)) {
    const from = folderOf(path);
    if (from === '') continue;
    const out = graph.get(from) ?? new Set<string>();
    graph.set(from, out);
    for (const specifier of importsOf(text)) {
      const to = resolve(path, specifier).split('/')[0]!;
      if (to !== from && allowed(to) !== null) out.add(to);
    }
  }
  return graph;
}

/** One cycle of the graph as its folders in order, or null when there is none. */
function cycleIn(graph: ReadonlyMap<string, ReadonlySet<string>>): string[] | null {
  const state = new Map<string, 'open' | 'done'>();
  const path: string[] = [];
  const visit = (node: string): string[] | null => {
    if (state.get(node) === 'done') return null;
    if (state.get(node) === 'open') return [...path.slice(path.indexOf(node)), node];
    state.set(node, 'open');
    path.push(node);
    for (const next of graph.get(node) ?? []) {
      const found = visit(next);
      if (found) return found;
    }
    path.pop();
    state.set(node, 'done');
    return null;
  };
  for (const node of graph.keys()) {
    const found = visit(node);
    if (found) return found;
  }
  return null;
}

describe('the page imports one way', () => {
  it('every folder is placed in the order', () => {
    expect(FEATURES.length).toBeGreaterThan(10);
    const unplaced = [...new Set(Object.keys(sources).map(folderOf))].filter(
      (f) => f !== '' && allowed(f) === null && f !== 'app' && f !== 'theme',
    );
    expect(unplaced).toEqual([]);
    // The arrows name features that exist.
    const named = Object.entries(FEATURE_USES).flatMap(([from, to]) => [from, ...to]);
    expect(named.filter((f) => !FEATURES.includes(f))).toEqual([]);
  });

  it('the README lists the folders there are, and only those', () => {
    const there = [...new Set(Object.keys(import.meta.glob('./*/**/*')).map(folderOf))].sort();
    const listed = [...new Set([...readme.matchAll(/`src\/([a-z]+)\/`/g)].map((m) => m[1]!))].sort();
    expect(listed).toEqual(there);
  });

  it('no module imports a folder above it, or a feature beside it that FEATURE_USES leaves out', () => {
    const wrong: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      const folder = folderOf(path);
      const may = allowed(folder);
      if (may === null) continue;
      for (const specifier of importsOf(text)) {
        const to = resolve(path, specifier).split('/')[0];
        if (to !== folder && !may.includes(to!)) wrong.push(`${path} imports ${specifier}`);
      }
    }
    expect(wrong).toEqual([]);
  });

  it('the folders import one another without a cycle, and so do the allowed arrows', () => {
    expect(cycleIn(new Map([['a', new Set(['b'])], ['b', new Set(['c'])], ['c', new Set(['a'])]]))).toEqual(['a', 'b', 'c', 'a']);
    expect(cycleIn(folderGraph())).toBeNull();
    const arrows = new Map(Object.entries(FEATURE_USES).map(([from, to]) => [from, new Set(to)]));
    expect(cycleIn(arrows)).toBeNull();
  });

  it('only the bridge calls the program or listens to it unchecked', () => {
    const wrong: string[] = [];
    for (const [path, text] of Object.entries(sources)) {
      if (folderOf(path) === 'bridge') continue;
      for (const name of bridgeIndexNames(path, text)) if (name === 'invoke' || name === 'listen') wrong.push(`${path} imports ${name}`);
      if (/\bwindow\.(webkit|__quenwickEvent|quenwick)\b|fetch\(\s*'\/bridge/.test(text)) wrong.push(`${path} reaches the transport itself`);
    }
    expect(wrong).toEqual([]);
  });
});
