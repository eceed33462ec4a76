import { describe, expect, it } from 'vitest';
import { matchEntries, moveSelection, paletteEntries, type PaletteContext, type PaletteFeature } from './palette';

const features: PaletteFeature[] = [
  { key: 'fast', id: 'core', name: 'Fast track', step: -1, media: 'both', words: 'automatic unattended run all', description: 'Runs it all.' },
  { key: 'transcribe', id: 'transcribe', name: 'Speech in clips', step: 6, media: 'video', words: 'transcript interview audio', description: "Writes out what's said." },
  { key: 'bulk', id: 'core', name: 'Bulk keyword edit', step: 6, media: 'both', words: 'replace keywords batch', description: 'Many at once.' },
  { key: 'find', id: 'core', name: 'Find in all jobs', step: -1, media: 'both', words: 'search library', description: 'Search.' },
];

const ctx = (more: Partial<PaletteContext> = {}): PaletteContext => ({
  hasFolders: true,
  visibleSteps: [0, 1, 2, 3, 4, 5, 6, 7, 8],
  media: { stills: true, video: true },
  anythingReady: false,
  previewsExist: false,
  tipsOn: true,
  features,
  isOn: () => false,
  whereItLives: (f) => (f.step < 0 ? 'Job overview' : `Step ${f.step}`),
  provided: [{ id: 'gemini-key', section: 'Settings', title: 'Gemini key' }],
  ...more,
});

describe('palette entries', () => {
  it('without folders lists the steps greyed except step 0 and leaves out job-only entries', () => {
    const entries = paletteEntries(ctx({ hasFolders: false, visibleSteps: [0, 1, 4, 8] }));
    const steps = entries.filter((e) => e.action.kind === 'step');
    expect(steps.map((e) => [e.title, e.disabled])).toEqual([
      ['1. Files & track', false],
      ['2. Camera clocks', true],
      ['3. Credits & places', true],
      ['4. Deliver stills & video', true],
    ]);
    expect(entries[0].title).toBe('Start');
    const titles = entries.map((e) => e.title);
    expect(titles).not.toContain('Every file');
    expect(titles).not.toContain('Fast track this job');
    expect(titles).not.toContain('Merge a saved job into this one…');
    expect(entries.find((e) => e.title === 'Bulk keyword edit')?.disabled).toBe(true);
  });

  it('keeps the section order and skips features that have entries of their own', () => {
    const entries = paletteEntries(ctx());
    const sections = entries.map((e) => e.section).filter((s, i, a) => a.indexOf(s) === i);
    expect(sections).toEqual(['Go to', 'Actions', 'Settings', 'Features']);
    const feats = entries.filter((e) => e.section === 'Features').map((e) => e.title);
    expect(feats).toEqual(['Turn on Speech in clips', 'Bulk keyword edit']);
    expect(entries.find((e) => e.title === '3. Check the map')?.shortcut).toBe('Ctrl+3');
    expect(entries.find((e) => e.title === 'Bulk keyword edit')?.hint).toBe('Many at once. · Step 6');
  });

  it('shows the tips switch the way it would go', () => {
    expect(paletteEntries(ctx({ tipsOn: false })).some((e) => e.title === 'Turn hints and tips on')).toBe(true);
  });
});

describe('palette matching', () => {
  const entries = paletteEntries(ctx());
  it.each<[string, string[]]>([
    ['tips reset', ['Show tips again']],
    ['  TIPS   Reset ', ['Show tips again']],
    ['silverstack', ['How cards are copied…']],
    ['mhl', ['Offload cards…']],
    ['zebra', []],
    ['interview', ['Turn on Speech in clips']],
  ])('"%s"', (query, titles) => {
    expect(matchEntries(entries, query).map((e) => e.title)).toEqual(titles);
  });

  it('lists everything for a blank query, in entry order', () => {
    expect(matchEntries(entries, '  ')).toEqual(entries);
  });

  it('matches on the section name', () => {
    expect(matchEntries(entries, 'settings gemini').map((e) => e.title)).toEqual(['Gemini key']);
  });

  it('moves the selection within the list', () => {
    expect(moveSelection(3, 0, -1)).toBe(0);
    expect(moveSelection(3, 2, 1)).toBe(2);
    expect(moveSelection(3, 1, 1)).toBe(2);
    expect(moveSelection(0, 0, 1)).toBe(0);
  });
});
