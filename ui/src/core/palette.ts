// The command palette's entries and its matching. Entries are plain records
// with an action tag; the palette component only lists them and hands the
// chosen action to the frame. Which entries exist follows the job's state
// (folders, visible steps, previews, tips) given by the caller.

import { keyLabel } from './keys';
import { stepInfo, type MediaShown } from './steps';

export type PaletteSection = 'Go to' | 'Actions' | 'Settings' | 'Features';

export type PaletteAction =
  | { kind: 'overview' }
  | { kind: 'step'; step: number }
  | { kind: 'browse' }
  | { kind: 'files' }
  | { kind: 'features' }
  | { kind: 'add-folders' }
  | { kind: 'fast-track' }
  | { kind: 'save-ready' }
  | { kind: 'pick' }
  | { kind: 'shoot-report' }
  | { kind: 'customise' }
  | { kind: 'find' }
  | { kind: 'briefing' }
  | { kind: 'new-job' }
  | { kind: 'open-job' }
  | { kind: 'new-window' }
  | { kind: 'merge' }
  | { kind: 'offload' }
  | { kind: 'copy-setup' }
  | { kind: 'provided'; id: string }
  | { kind: 'tips-toggle' }
  | { kind: 'tips-reset' }
  | { kind: 'feature'; key: string };

export interface PaletteEntry {
  id: string;
  section: PaletteSection;
  title: string;
  hint: string;
  words: string;
  shortcut: string;
  disabled: boolean;
  action: PaletteAction;
}

/** The parts of a catalogue feature the palette needs. */
export interface PaletteFeature {
  key: string;
  id: string;
  name: string;
  step: number;
  media: 'both' | 'stills' | 'video';
  words: string;
  description: string;
}

export interface PaletteContext {
  hasFolders: boolean;
  visibleSteps: readonly number[];
  media: MediaShown;
  anythingReady: boolean;
  previewsExist: boolean;
  tipsOn: boolean;
  features: readonly PaletteFeature[];
  /** Whether an optional feature is switched on in this job. */
  isOn: (key: string) => boolean;
  /** Where a feature lives, as the features screen writes it. */
  whereItLives: (f: PaletteFeature) => string;
  /** Whether the feature behind a handed-over entry has landed; entries with nothing to do are left out. */
  available?: (id: HandedOver) => boolean;
  /** Entries the features registered. */
  provided?: readonly ProvidedEntry[];
}

/** Entries whose work belongs to another feature. */
export type HandedOver = 'add-folders' | 'pick' | 'shoot-report' | 'find' | 'briefing' | 'open-job' | 'merge' | 'offload' | 'copy-setup';
const HANDED_OVER = new Set<string>(['add-folders', 'pick', 'shoot-report', 'find', 'briefing', 'open-job', 'merge', 'offload', 'copy-setup']);

/** An entry a feature registers; it stands at the end of its section's own entries. */
export interface ProvidedEntry {
  id: string;
  section: 'Actions' | 'Settings';
  title: string;
  hint?: string;
  words?: string;
}

// These already have entries of their own in Go to or Actions.
const FEATURES_WITH_ENTRIES = new Set(['fast', 'find', 'report', 'pick', 'browse']);

export function paletteEntries(ctx: PaletteContext): PaletteEntry[] {
  const out: PaletteEntry[] = [];
  const add = (
    section: PaletteSection,
    id: string,
    title: string,
    action: PaletteAction,
    more: Partial<Pick<PaletteEntry, 'hint' | 'words' | 'shortcut' | 'disabled'>> = {},
  ) => {
    if (HANDED_OVER.has(id) && ctx.available && !ctx.available(id as HandedOver)) return;
    out.push({ id, section, title, hint: '', words: '', shortcut: '', disabled: false, action, ...more });
  };
  const f = ctx.hasFolders;
  const addProvided = (section: ProvidedEntry['section']) => {
    for (const p of ctx.provided ?? []) {
      if (p.section === section) add(section, p.id, p.title, { kind: 'provided', id: p.id }, { hint: p.hint ?? '', words: p.words ?? '' });
    }
  };

  add('Go to', 'overview', f ? 'Job overview' : 'Start', { kind: 'overview' }, { shortcut: keyLabel('0') });
  ctx.visibleSteps.forEach((step, i) => {
    const info = stepInfo(step, ctx.media);
    const n = i + 1;
    add('Go to', `step-${step}`, `${n}. ${info.title}`, { kind: 'step', step }, {
      hint: info.group,
      shortcut: n <= 9 ? keyLabel(String(n)) : '',
      disabled: !f && step !== 0,
    });
  });
  if (f) {
    add('Go to', 'browse', 'Browse, map & touch up', { kind: 'browse' }, {
      hint: 'Pictures, the map, stars and touch up',
      shortcut: keyLabel('B'),
      words: 'edit develop exposure white balance crop map view results finished',
    });
    add('Go to', 'files', 'Every file', { kind: 'files' }, { hint: "Table or map of every file and what's in it" });
  }
  add('Go to', 'features', 'Features', { kind: 'features' }, { hint: 'Everything Quenwick can do' });

  add('Actions', 'add-folders', 'Add folders of photos and clips…', { kind: 'add-folders' });
  if (f) add('Actions', 'fast-track', 'Fast track this job', { kind: 'fast-track' }, { hint: 'Runs everything unattended' });
  if (f && ctx.anythingReady) add('Actions', 'save-ready', "Save everything that's ready", { kind: 'save-ready' });
  if (f && ctx.previewsExist) add('Actions', 'pick', 'Pick selects', { kind: 'pick' }, { hint: 'Full-screen culling' });
  if (f) add('Actions', 'shoot-report', 'Make a shoot report', { kind: 'shoot-report' });
  if (f) {
    add('Actions', 'customise', 'Customise this job…', { kind: 'customise' }, {
      hint: 'Stills, video, which steps and features show',
    });
  }
  add('Actions', 'find', 'Find in all jobs', { kind: 'find' }, { shortcut: keyLabel('F', true) });
  add('Actions', 'briefing', 'Briefing packs for crew', { kind: 'briefing' });
  add('Actions', 'new-job', 'New job', { kind: 'new-job' }, { shortcut: keyLabel('N') });
  add('Actions', 'open-job', 'Open a saved job…', { kind: 'open-job' }, { shortcut: keyLabel('O') });
  add('Actions', 'new-window', 'New window', { kind: 'new-window' }, {
    hint: 'A second job side by side',
    shortcut: keyLabel('N', true),
  });
  if (f) {
    add('Actions', 'merge', 'Merge a saved job into this one…', { kind: 'merge' }, {
      hint: 'Folders, tracks, pins, stars, touch-ups and keywords',
      words: 'combine import multiple cards',
    });
  }
  add('Actions', 'offload', 'Offload cards…', { kind: 'offload' }, {
    hint: 'Copy to several drives, verified, ASC MHL',
    words: 'offload copy card clone drive backup dit verify mhl',
  });

  addProvided('Actions');

  add('Settings', 'copy-setup', 'How cards are copied…', { kind: 'copy-setup' }, {
    words: 'offload offshoot silverstack shotput yoyotta',
  });
  addProvided('Settings');
  add('Settings', 'tips-toggle', ctx.tipsOn ? 'Turn hints and tips off' : 'Turn hints and tips on', { kind: 'tips-toggle' }, {
    words: 'tips hints help onboarding',
  });
  add('Settings', 'tips-reset', 'Show tips again', { kind: 'tips-reset' }, {
    hint: 'Every tip comes back, one at a time',
    words: 'tips hints help reset',
  });

  for (const feat of ctx.features) {
    if (FEATURES_WITH_ENTRIES.has(feat.key)) continue;
    const optional = feat.id !== 'core';
    add('Features', `feature-${feat.key}`, optional && !ctx.isOn(feat.key) ? `Turn on ${feat.name}` : feat.name, {
      kind: 'feature',
      key: feat.key,
    }, {
      hint: `${feat.description} · ${ctx.whereItLives(feat)}`,
      words: feat.words,
      disabled: !f && feat.step >= 0,
    });
  }
  return out;
}

/** Entries matching the query, in entry order: every query word must occur. */
export function matchEntries(entries: readonly PaletteEntry[], query: string): PaletteEntry[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (words.length === 0) return [...entries];
  return entries.filter((e) => {
    const hay = `${e.title} ${e.hint} ${e.section} ${e.words}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

/** The next selectable index when moving by delta, or the same index at an end. */
export function moveSelection(count: number, current: number, delta: 1 | -1): number {
  if (count === 0) return 0;
  return Math.min(count - 1, Math.max(0, current + delta));
}

export const NO_MATCH = 'Nothing matches. Try a different word, or open Features to see everything.';
