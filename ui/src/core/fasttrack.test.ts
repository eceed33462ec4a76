import { describe, expect, it } from 'vitest';
import {
  buildStages,
  closingToast,
  initialTicks,
  keywordSourceCanRun,
  keywordSourceLine,
  runFastTrack,
  shootDescriptionLine,
  type FastTrackHooks,
  type KeywordSource,
  type Stage,
  type StageContext,
  type Ticks,
} from './fasttrack';

const ready: StageContext = { keySaved: true, shootDescribed: true, instructionsGeneral: true, keywordSourceCanRun: true };
const none: Ticks = { previews: false, positions: false, places: false, credits: false, keywords: false, approveAndSave: false };

describe('stage list', () => {
  it('starts with every stage of the parts that are on, never the unreviewed approval', () => {
    expect(initialTicks({ location: false, credits: true, keywords: true })).toEqual({
      previews: true,
      positions: false,
      places: true,
      credits: true,
      keywords: true,
      approveAndSave: false,
    });
  });

  it.each<[string, Ticks, Partial<StageContext>, Stage[]]>([
    ['everything', { ...initialTicks({ location: true, credits: true, keywords: true }), approveAndSave: true }, {}, ['previews', 'positions', 'places', 'credits', 'instructions', 'keywords', 'approve', 'savekw']],
    ['instructions need a key', { ...none, keywords: true }, { keySaved: false }, ['keywords']],
    ['instructions need a description', { ...none, keywords: true }, { shootDescribed: false }, ['keywords']],
    ['instructions not twice', { ...none, keywords: true }, { instructionsGeneral: false }, ['keywords']],
    ['keywords only, Gemini without a key', { ...none, keywords: true }, { keySaved: false, keywordSourceCanRun: false }, []],
    ['approval dropped with the keyword source', { ...none, previews: true, keywords: true, approveAndSave: true }, { keySaved: false, keywordSourceCanRun: false }, ['previews']],
  ])('%s', (_name, ticks, ctx, want) => {
    expect(buildStages(ticks, { ...ready, ...ctx })).toEqual(want);
  });

  it('never takes a stage this build has no step for, and never saves keywords it didn\'t approve', () => {
    const all = { ...initialTicks({ location: true, credits: true, keywords: true }), approveAndSave: true };
    const built = new Set<Stage>(['positions', 'credits', 'savekw']);
    expect(buildStages(all, ready, (s) => built.has(s))).toEqual(['positions', 'credits']);
    expect(buildStages(all, ready, (s) => s !== 'approve')).toEqual(['previews', 'positions', 'places', 'credits', 'instructions', 'keywords']);
  });
});

function hooks(over: Partial<FastTrackHooks> & { notes?: Record<string, string | Error> } = {}) {
  const log: [string, string][] = [];
  const events: string[] = [];
  let now = 0;
  let stop = false;
  const h: FastTrackHooks = {
    runStage: async (s) => {
      events.push(`run ${s}`);
      const n = over.notes?.[s];
      if (n instanceof Error) throw n;
      return n ?? `${s} done.`;
    },
    waitUntilIdle: async () => void events.push('wait'),
    stopRequested: () => stop,
    clearStop: () => {
      stop = false;
    },
    log: (text, tone = 'info') => void log.push([tone, text]),
    toast: (t) => void events.push(`toast ${t}`),
    chime: () => void events.push('chime'),
    now: () => now,
    onState: () => undefined,
    ...over,
  };
  return { h, log, events, setNow: (ms: number) => (now = ms), requestStop: () => (stop = true) };
}

describe('running the fast track', () => {
  it('does nothing with no stage', async () => {
    const t = hooks();
    expect(await runFastTrack([], t.h)).toBe('empty');
    expect(t.log).toEqual([]);
    expect(t.events).toEqual([]);
  });

  it('runs stages one after another, turns a failure into a note and goes on', async () => {
    const t = hooks({ notes: { previews: 'Previews made for 3 files.', places: new Error('offline') } });
    const base = t.h.runStage;
    t.h.runStage = async (s) => {
      if (s === 'places') t.setNow(3 * 60_000 + 10_000);
      return base(s);
    };
    expect(await runFastTrack(['previews', 'places', 'credits'], t.h)).toBe('finished');
    expect(t.events).toEqual([
      'wait', 'run previews', 'wait', 'run places', 'wait', 'run credits',
      // A run with a failed stage never reads as a clean finish.
      'toast Fast track ran 3 stages; 1 failed. The activity log says why.', 'chime',
    ]);
    expect(t.log).toEqual([
      ['info', 'Fast track started: make previews, look up place names, save credits and places.'],
      ['error', 'Look up place names failed: offline.'],
      ['info', 'Fast track finished in 3 min. Previews made for 3 files. Look up place names failed: offline. credits done.'],
    ]);
  });

  it('counts a stage whose files partly failed as failed, keeping its note', async () => {
    const t = hooks();
    t.h.runStage = async (s) => (s === 'positions' ? { note: "Positions saved for 2 stills. 1 file couldn't be written; the step lists them.", failed: true } : 'No credits or places to save.');
    await runFastTrack(['positions', 'credits'], t.h);
    expect(t.log).toEqual([
      ['info', 'Fast track started: save positions, save credits and places.'],
      ['error', "Positions saved for 2 stills. 1 file couldn't be written; the step lists them."],
      ['info', "Fast track finished. Positions saved for 2 stills. 1 file couldn't be written; the step lists them. No credits or places to save."],
    ]);
    expect(t.events).toContain('toast Fast track ran 2 stages; 1 failed. The activity log says why.');
  });

  it('logs no time for a short run and still chimes', async () => {
    const t = hooks({ notes: { previews: 'Previews were already made.' } });
    t.h.runStage = async () => {
      t.setNow(29_000);
      return 'Previews were already made.';
    };
    await runFastTrack(['previews'], t.h);
    expect(t.log.at(-1)).toEqual(['info', 'Fast track finished. Previews were already made.']);
    expect(t.events).toContain('chime');
  });

  it('ends between stages on a stop request, without the chime', async () => {
    const t = hooks();
    const base = t.h.runStage;
    t.h.runStage = async (s) => {
      if (s === 'positions') t.requestStop();
      return base(s);
    };
    expect(await runFastTrack(['previews', 'positions', 'places'], t.h)).toBe('stopped');
    expect(t.events.filter((e) => e.startsWith('run'))).toEqual(['run previews', 'run positions']);
    expect(t.log.at(-1)).toEqual(['warn', 'Fast track stopped during "Save positions".']);
    expect(t.events).not.toContain('chime');
  });

  it('clears an earlier stop request when it starts', async () => {
    const t = hooks();
    t.requestStop();
    expect(await runFastTrack(['previews'], t.h)).toBe('finished');
  });
});

describe('the check list and the closing toast', () => {
  const gemini: KeywordSource = { gemini: true, onDeviceInstalled: false, onDeviceToo: false };
  const local: KeywordSource = { gemini: false, onDeviceInstalled: true, onDeviceToo: false };
  const none: KeywordSource = { gemini: false, onDeviceInstalled: false, onDeviceToo: false };

  it.each([
    ['Gemini with a key', gemini, true, true, 'Gemini key saved', true],
    ['Gemini and this computer', { ...gemini, onDeviceToo: true }, true, true, 'Gemini key saved, plus keywords found on this computer', true],
    ['Gemini without a key', gemini, false, true, 'AI keywords: off. Gemini is an optional extra; everything else runs without it', false],
    ['the on-device model', local, false, true, 'Keywords found on this computer (free; Gemini is an optional extra)', true],
    ['no source this build has', none, true, false, 'This build has no on-device keywords', false],
  ] as const)('names the keyword source: %s', (_, src, keySaved, ok, text, canRun) => {
    expect(keywordSourceLine(src, keySaved)).toEqual({ ok, text, fix: 6 });
    expect(keywordSourceCanRun(src, keySaved)).toBe(canRun);
  });

  it('asks for a shoot description only when Gemini runs', () => {
    expect(shootDescriptionLine(gemini, false, false, true)).toBeNull();
    expect(shootDescriptionLine(local, true, false, true)).toBeNull();
    expect(shootDescriptionLine(gemini, true, false, true)).toEqual({ ok: false, text: 'No shoot description: Gemini will use general instructions', fix: 6 });
    expect(shootDescriptionLine(gemini, true, true, true)?.text).toBe('Shoot described for Gemini');
    expect(shootDescriptionLine(gemini, true, false, false)?.text).toBe('Shoot described for Gemini');
  });

  it('says how many stages ran and failed', () => {
    expect(closingToast(4, 0)).toBe('Fast track finished. Check Every file and the activity log.');
    expect(closingToast(1, 1)).toBe('Fast track ran 1 stage; 1 failed. The activity log says why.');
  });
});
