import { describe, expect, it } from 'vitest';
import {
  WRONG_DRIVE,
  addDestination,
  blockingProblems,
  checksCurrent,
  destinationsHeading,
  drivesState,
  learnVolumeIds,
  markWrongDrives,
  mergeChecks,
  meter,
  offLine,
  paceLine,
  rollFolder,
  separateDrives,
  setupVerdict,
  shortfall,
  type DestCheck,
} from './drives';
import type { DestinationChoice } from './settings';

const check = (path: string, over: Partial<DestCheck> = {}, device = 'disk:one'): DestCheck => ({
  path,
  volume: { device, physical: true, network: false, fsType: 'ext4', volumeId: `uuid:${device}` },
  problems: [],
  notes: [],
  ...over,
});

describe('destinations', () => {
  it('roles follow the order added; a listed folder is ignored', () => {
    let list: DestinationChoice[] = [];
    for (const p of ['/m/a', '/m/b', '/m/c', '/m/d', '/m/a']) list = addDestination(list, p);
    expect(list.map((d) => d.role)).toEqual(['master', 'backup', 'shuttle', 'shuttle']);
  });

  it('roll folders', () => {
    expect(rollFolder('/media/x/Drive/', '2026-03-11//A001_01')).toBe('/media/x/Drive/2026-03-11/A001_01');
    expect(rollFolder('/media/x/Drive', '')).toBe('/media/x/Drive');
  });

  it('merges the checks per destination', () => {
    const merged = mergeChecks([
      [check('/a', { problems: ['p1'] }), check('/b')],
      [check('/a', { problems: ['p1', 'p2'], notes: ['n'] }), check('/b', { onSourceDrive: true })],
    ]);
    expect(merged[0]).toMatchObject({ problems: ['p1', 'p2'], notes: ['n'] });
    expect(merged[1]?.onSourceDrive).toBe(true);
  });

  it('two folders on one disk count once, a network share never, and the shortfall says so', () => {
    const dests: DestinationChoice[] = [
      { path: '/m/D1/a', role: 'master' },
      { path: '/m/D1/b', role: 'backup' },
      { path: '/net/s', role: 'shuttle' },
    ];
    const checks = [
      check('/m/D1/a/quenwick-check'),
      check('/m/D1/b/quenwick-check'),
      check('/net/s/quenwick-check', { volume: { device: 'net:srv', physical: false, network: true } }),
    ];
    expect(checksCurrent(dests, checks)).toBe(true);
    expect(separateDrives(checks)).toBe(1);
    expect(shortfall(dests, checks, 2)).toBe('1 separate drive: 2 are needed before a card is Safe to format.');
    expect(destinationsHeading(dests, checks, 2)).toBe('1 separate drive · each read back');
    expect(destinationsHeading(dests.slice(0, 1), checks, 2)).toBe('2 separate drives before a card is Safe to format');
    expect(shortfall(dests, [...checks.slice(0, 2), check('/net/s/x', {}, 'disk:two')], 2)).toBe('');
  });

  it('a replaced drive shows the wrong-drive problem first and blocks', () => {
    const dests: DestinationChoice[] = [{ path: '/m/D1', role: 'master', volumeId: 'uuid:old' }, { path: '/m/D2', role: 'backup' }];
    const checks = markWrongDrives(dests, [check('/m/D1/r', { problems: ['Low'] }), check('/m/D2/r', {}, 'disk:two')]);
    expect(checks[0]?.problems).toEqual([WRONG_DRIVE, 'Low']);
    expect(blockingProblems(dests, checks)).toEqual([`/m/D1: ${WRONG_DRIVE}`, '/m/D1: Low']);
    expect(drivesState(dests, checks)).toBe(`1 of the 2 drives can't be used: ${WRONG_DRIVE}`);
    expect(learnVolumeIds(dests, checks)?.[1]?.volumeId).toBe('uuid:disk:two');
  });

  it('the one-line state', () => {
    const one: DestinationChoice[] = [{ path: '/m/D1', role: 'master' }];
    expect(drivesState([], [])).toBe('Add a drive to copy to.');
    expect(drivesState(one, [])).toBe('Checking the drives…');
    expect(drivesState(one, [check('/elsewhere')])).toBe('Checking the drives…');
    expect(drivesState(one, [check('/M/d1/x', { problems: ['Full'] })])).toBe("The drive can't be used: Full");
    expect(drivesState(one, [check('/m/D1')])).toBe('');
  });

  it('meters and the pace line', () => {
    expect(meter(10)).toEqual({ width: 3, pace: 'slow' });
    expect(meter(150).pace).toBe('middling');
    expect(meter(2000).width).toBe(100);
    const base = { path: '', verdict: '', tone: 'ok' };
    expect(
      paceLine([
        { ...base, name: 'A001', kind: 'card', readMbS: 90 },
        { ...base, name: 'Drive', kind: 'drive', writeMbS: 400 },
      ]),
    ).toBe("A001 sets the pace at 90 MB/s: a copy can't go faster than the card reads.");
    expect(paceLine([{ ...base, name: 'Drive', kind: 'drive', writeMbS: 400 }])).toBe('');
  });

  it('a fast drive the checks refuse is not "Fine.", and the off line counts without repeating', () => {
    const fast = { path: '/m/A', name: 'A', kind: 'drive' as const, writeMbS: 400, verdict: 'Fine.', tone: 'ok' };
    expect(setupVerdict(fast, [])).toEqual({ verdict: 'Fine.', tone: 'ok' });
    expect(setupVerdict(fast, ['This drive shares a physical disk with the card being copied.'])).toEqual({
      verdict: "It can't be used for copies: This drive shares a physical disk with the card being copied.",
      tone: 'bad',
    });
    const dests: DestinationChoice[] = [
      { path: '/m/A', role: 'master' },
      { path: '/m/B', role: 'backup' },
    ];
    const ok = { path: '/m/A', volume: {}, problems: [], notes: [] };
    const bad = { path: '/m/B', volume: {}, problems: ['Not enough space.'], notes: [] };
    expect(offLine(dests, [ok, { ...ok, path: '/m/B' }])).toBe('');
    expect(offLine(dests, [ok, bad])).toBe("Copy and verify is off: 1 of the 2 drives can't be used (see above). Sort it out, or remove it to copy to the others.");
    expect(offLine(dests.slice(0, 1), [{ ...bad, path: '/m/A' }])).toBe("Copy and verify is off: this drive can't be used (see above).");
  });
});
