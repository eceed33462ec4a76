import { describe, expect, it } from 'vitest';
import type { RunResult, TagWrite } from '../bridge/commands';
import { clipSidecarPath, emptyCredits } from '../metadata/credits';
import { collisionWarning, SIDECARS_FAILED, sidecarItems, withoutCollisions, writeSidecarBatches, type SidecarItem } from './sidecars';
import { exportRecord } from './testdata/clips';

const now = new Date(Date.UTC(2030, 0, 1));
const credits = { ...emptyCredits(), usageTerms: ' Editorial only ', email: 'ann@example.org' };
const ok = (updated: number, stderr = ''): RunResult => ({ ok: true, updated, stdout: '', stderr, failed: [] });

function recorder(answer: (items: TagWrite[], call: number) => RunResult) {
  const calls: { items: TagWrite[]; keepExisting: boolean; sidecars: boolean }[] = [];
  const write = async (items: TagWrite[], keepExisting: boolean, sidecars: boolean) => {
    calls.push({ items, keepExisting, sidecars });
    return answer(items, calls.length);
  };
  return { calls, write };
}

describe('clip XMP sidecars', () => {
  it('list the tags of a clip in order, release refs as the ID and then ID+', () => {
    const [item] = sidecarItems(
      [
        exportRecord({
          path: '/m/A001.MOV',
          description: 'Lion at dusk',
          keywords: ['lion', 'Masai Mara, Kenya'],
          rating: 4,
          location: 'Mara',
          country: 'Kenya',
          lat: -1.5,
          lon: 35.25,
          creator: 'Ann Lee',
          job: 'Rift',
          releases: { model: { status: 'MR-UMR', ids: ['R1', 'R2', 'R3'] }, property: null },
        }),
      ],
      credits,
      now,
      clipSidecarPath,
    );
    expect(item!.path).toBe('/m/A001.xmp');
    expect(item!.tags).toEqual([
      ['XMP-dc:Description', 'Lion at dusk'],
      ['XMP-dc:Subject', 'lion'],
      ['XMP-dc:Subject', 'Masai Mara, Kenya'],
      ['XMP-xmp:Rating', '4'],
      ['XMP-xmpDM:LogComment', 'lion, Masai Mara, Kenya | Mara, Kenya'],
      ['XMP-xmpDM:ShotLocation', 'Mara, Kenya'],
      ['XMP-dc:Creator', 'Ann Lee'],
      ['XMP-xmpRights:UsageTerms', 'Editorial only'],
      ['XMP-iptcCore:CreatorWorkEmail', 'ann@example.org'],
      ['XMP-photoshop:TransmissionReference', 'Rift'],
      ['XMP-photoshop:Country', 'Kenya'],
      ['XMP-iptcCore:Location', 'Mara'],
      ['XMP-exif:GPSLatitude', '-1.500000'],
      ['XMP-exif:GPSLongitude', '35.250000'],
      ['XMP-plus:ModelReleaseStatus', 'Unlimited Model Releases'],
      ['XMP-plus:ModelReleaseID', 'R1'],
      ['XMP-plus:ModelReleaseID+', 'R2'],
      ['XMP-plus:ModelReleaseID+', 'R3'],
    ]);
    // A clip with nothing to say gets no sidecar.
    expect(sidecarItems([exportRecord({ path: '/m/B.mov' })], { ...emptyCredits() }, now, clipSidecarPath)).toEqual([]);
  });

  it('go in batches of 100 with the existing values replaced, and say when some were not written', async () => {
    const items: SidecarItem[] = Array.from({ length: 250 }, (_, i) => ({ path: `/m/C${i}.xmp`, clip: `/m/C${i}.mov`, tags: [['XMP-dc:Subject', 'x']] }));
    const { calls, write } = recorder((batch, n) => ok(n === 2 ? batch.length - 3 : batch.length, n === 2 ? 'Warning: C101.xmp not writable' : ''));
    const warnings: string[] = [];
    const done: number[] = [];
    expect(await writeSidecarBatches(items, write, (w) => warnings.push(w), (n, total) => done.push(n, total))).toBe(247);
    expect(done).toEqual([100, 250, 200, 250, 250, 250]);
    expect(calls.map((c) => [c.items.length, c.keepExisting, c.sidecars])).toEqual([
      [100, false, true],
      [100, false, true],
      [50, false, true],
    ]);
    expect(calls[2]!.items[49]!.path).toBe('/m/C249.xmp');
    expect(warnings).toEqual(['Warning: C101.xmp not writable', 'Only 247 of 250 XMP sidecars were written. Details are above.']);
  });

  it('stop at a batch of which nothing was written, with ExifTool’s own words', async () => {
    const items: SidecarItem[] = Array.from({ length: 150 }, (_, i) => ({ path: `/m/C${i}.xmp`, clip: '', tags: [['XMP-dc:Subject', 'x']] }));
    const failing = (stderr: string) => recorder((b, n) => (n === 1 ? ok(b.length) : { ok: false, updated: 0, stdout: '', stderr, failed: [] }));
    const a = failing('Error: disk full');
    await expect(writeSidecarBatches(items, a.write, () => {})).rejects.toThrow('Error: disk full');
    const b = failing('');
    await expect(writeSidecarBatches(items, b.write, () => {})).rejects.toThrow(SIDECARS_FAILED);
    expect(b.calls).toHaveLength(2);
  });

  it('write none for clips that would share one sidecar with another clip or a still', () => {
    const item = (clip: string): SidecarItem => ({ path: clipSidecarPath(clip), clip, tags: [['XMP-dc:Subject', 'x']] });
    const items = ['/m/A.mp4', '/m/A.mov', '/m/B.mov', '/m/IMG_0001.MOV', '/n/c.MXF', '/n/C.mov', '/n/D.mov'].map(item);
    const stills = new Map([['/m/IMG_0001.CR3', '/m/IMG_0001.xmp'], ['/n/E.ARW', '/n/E.xmp']]);
    const { items: kept, collisions } = withoutCollisions(items, stills);
    expect(kept.map((i) => i.clip)).toEqual(['/m/B.mov', '/n/D.mov']);
    expect(collisions).toEqual([
      { sidecar: '/m/A.xmp', files: ['/m/A.mp4', '/m/A.mov'] },
      { sidecar: '/m/IMG_0001.xmp', files: ['/m/IMG_0001.MOV', '/m/IMG_0001.CR3'] },
      { sidecar: '/n/c.xmp', files: ['/n/c.MXF', '/n/C.mov'] },
    ]);
    expect(collisionWarning(collisions)).toBe(
      'No XMP sidecar was written for these clips, because each would share its .xmp file with another file and overwrite what that one holds: A.mp4 and A.mov (A.xmp); IMG_0001.MOV and IMG_0001.CR3 (IMG_0001.xmp); c.MXF and C.mov (c.xmp).',
    );
  });
});
