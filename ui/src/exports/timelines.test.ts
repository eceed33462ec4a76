import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { aleFiles } from './avid';
import { assetUid, finalCutXml, rationalTime, shotMarkers } from './finalcut';
import { premiereXml } from './premiere';
import { exportRecord } from './testdata/clips';
import { GOLDEN_CLIPS } from './testdata/golden';

const goldens = import.meta.glob(['./testdata/golden*.fcpxml', './testdata/golden*.xml', './testdata/golden*.ale'], { query: '?raw', import: 'default', eager: true }) as Record<string, string>;
const golden = (name: string) => goldens[`./testdata/${name}`] ?? '';

const scratch = mkdtempSync(join(tmpdir(), 'quenwick-timelines-'));
afterAll(() => rmSync(scratch, { recursive: true, force: true }));

/** xmllint's verdict on the text: "" when it is well-formed, else its complaint. */
function xmllint(name: string, text: string): string {
  const path = join(scratch, name);
  writeFileSync(path, text);
  try {
    execFileSync('xmllint', ['--noout', path], { stdio: ['ignore', 'ignore', 'pipe'] });
    return '';
  } catch (e) {
    return String((e as { stderr?: Buffer }).stderr ?? e);
  }
}

describe('editing timelines', () => {
  it('write the Final Cut Pro event of the golden clips, well-formed', () => {
    const text = finalCutXml(GOLDEN_CLIPS, 'Rift');
    expect(text).toBe(golden('golden.fcpxml'));
    expect(xmllint('finalcut.fcpxml', text)).toBe('');
    expect(finalCutXml([], '  ')).toContain('<event name="Quenwick import">');
  });

  it('write the Premiere bin of the golden clips, well-formed', () => {
    const text = premiereXml(GOLDEN_CLIPS, '');
    expect(text).toBe(golden('golden-premiere.xml'));
    expect(xmllint('premiere.xml', text)).toBe('');
  });

  it('stay well-formed whatever the clip holds', () => {
    const nasty = exportRecord({
      path: '/m/a"b<c>&\'d\u0001.mov',
      description: ']]> <!-- \u0000\u001f & \uFFFD',
      keywords: ['<k>', 'a,b'],
      location: '"quoted"',
      shots: [{ start: 0, end: 1, text: '</marker>' }],
    });
    expect(xmllint('nasty.fcpxml', finalCutXml([nasty], '<job & "name">'))).toBe('');
    expect(xmllint('nasty.xml', premiereXml([nasty], '<job & "name">'))).toBe('');
  });

  it('write one ALE file per frame rate, CUSTOM for a group taller than HD', () => {
    const files = aleFiles(GOLDEN_CLIPS);
    expect(files.map((f) => f.name)).toEqual(['25fps.ale', '29_97fps.ale']);
    expect(files[0]!.text).toBe(golden('golden-25fps.ale'));
    expect(files[1]!.text).toBe(golden('golden-29_97fps.ale'));
    const [hd] = aleFiles([exportRecord({ path: '/m/a.mov', description: 'two\r\n\tlines ', keywords: ['x'] })]);
    expect(hd!.text).toContain('VIDEO_FORMAT\t1080\r\n');
    expect(hd!.text.split('\r\n').at(-2)).toBe('a.mov\tV A1 A2\t01:00:00:00\t01:00:04:00\ttwo lines\tx\tSony ILME-FX6\t\t\t\t\t\t');
  });

  it('place markers inside the clip, at least a frame long', () => {
    const r = (shots: { start: number; end: number; text: string }[], over = {}) => shotMarkers(exportRecord({ path: '/m/a.mov', shots, ...over }));
    expect(r([{ start: 2, end: 2, text: 'a' }, { start: 9, end: 20, text: 'b' }, { start: 1.01, end: 1.5, text: 'c' }])).toEqual([
      { first: 50, length: 1, text: 'a' },
      { first: 99, length: 1, text: 'b' },
      { first: 25, length: 13, text: 'c' },
    ]);
    expect(r([{ start: 1, end: 2, text: 'a' }], { audioOnly: true })).toEqual([]);
    expect(r([{ start: 1, end: 2, text: 'a' }], { frames: 0 })).toEqual([]);
  });

  it('write rational times unreduced and asset uids from the path', () => {
    expect([rationalTime(250, 25, 1), rationalTime(300, 30000, 1001), rationalTime(0, 25, 1)]).toEqual(['250/25s', '300300/30000s', '0s']);
    expect(assetUid('/media/Card 2/B001.mp4')).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    // FNV-1a of "a" is e40c292c; the units are UTF-16, so "é" hashes as one unit.
    expect(assetUid('a').slice(0, 8)).toBe('e40c292c');
    expect(assetUid('é')).not.toBe(assetUid('e\u0301'));
  });
});
