import { describe, expect, it } from 'vitest';
import { DEFAULT_TEMPLATE } from './naming';
import { fileText, normaliseCopyRules, normaliseSettings, parseFile, readDrives, rulesInForce, setupToSave } from './settings';

const accept = (logo: string) => logo.startsWith('data:image/png;base64,');

describe('offload settings', () => {
  it.each([
    [{ copies: 7 }, { copies: 4 }],
    [{ copies: 0 }, { copies: 1 }],
    [{ copies: '2' }, { copies: 2 }],
    [{ copies: 2.5 }, { copies: 2 }],
    [{ algorithm: 'sha256' }, { algorithm: 'xxh64' }],
    [{ algorithm: 'md5' }, { algorithm: 'md5' }],
    [{}, { fullVerify: true, chime: true, ejectWhenSafe: false }],
    [{ fullVerify: 'no', chime: 0, ejectWhenSafe: 'yes' }, { fullVerify: true, chime: true, ejectWhenSafe: false }],
    [{ fullVerify: false, chime: false, ejectWhenSafe: true }, { fullVerify: false, chime: false, ejectWhenSafe: true }],
    [{ template: '   ' }, { template: DEFAULT_TEMPLATE }],
    [{ template: 7 }, { template: DEFAULT_TEMPLATE }],
    [{ project: `  ${'p'.repeat(119)}   ${'t'.repeat(26)}` }, { project: 'p'.repeat(119) }],
    [{ project: 3 }, { project: '' }],
  ])('%j reads as %j', (file, expected) => {
    expect(normaliseSettings(file)).toMatchObject(expected);
  });

  it('a missing or damaged file gives the defaults', () => {
    const defaults = { project: '', template: DEFAULT_TEMPLATE, algorithm: 'xxh64', fullVerify: true, copies: 2, ejectWhenSafe: false, chime: true };
    expect(normaliseSettings(parseFile(null))).toEqual(defaults);
    expect(normaliseSettings(parseFile('{not json'))).toEqual(defaults);
    expect(normaliseSettings(parseFile('[1]'))).toEqual(defaults);
    expect(fileText({ a: 1 })).toBe('{\n "a": 1\n}');
  });

  it('copy rules, drives and the setup answer', () => {
    expect(normaliseCopyRules({ tool: 'later', copies: 3, fullVerify: false, algorithm: 'sha1' })).toEqual({ copies: 3, fullVerify: false, algorithm: 'sha1' });
    expect(normaliseCopyRules({ tool: 'silverstack' }).tool).toBe('silverstack');
    expect(readDrives([{ path: '/a', role: 'backup', volumeId: 'v' }, { path: '' }, 'x', { path: '/b', role: 'boss' }])).toEqual([
      { path: '/a', role: 'backup', volumeId: 'v' },
      { path: '/b', role: 'master' },
    ]);
    const at = new Date('2026-01-02T03:04:05Z');
    expect(setupToSave({ preview: true, otherName: 'x' }, 'other', '  Codex ', at)).toEqual({ preview: true, choice: 'other', otherName: 'Codex', at: at.toISOString() });
    expect(setupToSave({ otherName: 'x' }, 'manual', 'Codex', at)).toEqual({ choice: 'manual', at: at.toISOString() });
  });
});

describe('the rules in force', () => {
  const settings = normaliseSettings({ project: 'Moor', template: '{production}/{card}_{counter}', copies: 3, algorithm: 'md5', fullVerify: false });

  it('without a pack the settings apply over the defaults', () => {
    const r = rulesInForce(settings, undefined, accept);
    expect(r).toMatchObject({ copies: 3, algorithm: 'md5', fullVerify: false, description: 'your Offload settings', fromPack: false });
    expect(r.convention.template).toBe('{production}/{card}_{counter}');
    expect(r.convention.codes.production).toBe('Moor');
    expect(r.branding).toBeUndefined();
  });

  it('a pack with copy rules but no naming uses the default convention', () => {
    const r = rulesInForce(settings, { offload: { copies: 2 } }, accept);
    expect(r).toMatchObject({ copies: 2, algorithm: 'xxh64', fullVerify: true, fromPack: true });
    expect(r.description).toBe("Quenwick's default (the production pack has no naming convention)");
    expect(r.convention.template).toBe(DEFAULT_TEMPLATE);
    expect(r.convention.codes.production).toBeUndefined();
  });

  it("a pack's naming is normalised and named with the shoot", () => {
    const r = rulesInForce(settings, { naming: { template: ' {reel} ', counter: { digits: 3 } }, shoot: { name: 'Day 3' } }, accept);
    expect(r.description).toBe('the production pack (Day 3)');
    expect(r.convention.template).toBe('{reel}');
    expect(r.convention.counter.digits).toBe(3);
    expect(r.copies).toBe(2);
  });

  it('a pack with neither leaves the settings in force but its branding goes along', () => {
    const png = 'data:image/png;base64,AAAA';
    expect(rulesInForce(settings, { branding: { company: ' Fen Films ', logo: png } }, accept)).toMatchObject({
      fromPack: false,
      copies: 3,
      branding: { company: 'Fen Films', logo: png },
    });
    expect(rulesInForce(settings, { branding: { company: '', logo: 'data:text/html,x' } }, accept).branding).toBeUndefined();
    expect(rulesInForce(settings, { branding: { company: '', logo: png } }, accept).branding).toEqual({ company: '', logo: png });
  });
});
