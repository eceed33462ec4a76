import { describe, expect, it } from 'vitest';
import { isEip, isSidecarRaw } from './kinds';
import {
  failureLogLines,
  filesWrittenInto,
  makerQuestion,
  mergeFailures,
  NO_SIDECAR,
  offloadedQuestion,
  rawWriteLog,
  routing,
  sidecarNeeds,
  spaceQuestion,
  writeCheckLog,
  writeSettings,
} from './targets';

const inside = writeSettings({});

describe('file kinds', () => {
  it.each([
    ['/a/DSC0001.ARW', true, false],
    ['/a/IMG_1.JPG', false, false],
    ['/a/IMG_1.heic', false, false],
    ['/a/CLIP.MXF', false, false],
    ['/a/L1000.DNG', true, false],
    ['/a/photo.EIP', true, true],
    ['/a/noext', false, false],
  ])('%s: takes a sidecar %s, EIP %s', (path, raw, eip) => {
    expect([isSidecarRaw(path), isEip(path)]).toEqual([raw, eip]);
  });
});

describe('the write-mode question', () => {
  it('is not asked for JPEGs, in sidecar mode, or once writing into raws was chosen', () => {
    expect(makerQuestion(['/a/1.JPG', '/a/2.jpeg', '/a/3.DNG'], inside)).toBeNull();
    expect(makerQuestion(['/a/1.ARW'], writeSettings({ stillWrite: 'sidecar' }))).toBeNull();
    expect(makerQuestion(['/a/1.ARW'], writeSettings({ rawWriteOk: true }))).toBeNull();
  });

  it('names each maker once, first met first, the tested one with its refusal', () => {
    const q = makerQuestion(['/a/1.NEF', '/a/2.ARW', '/a/3.nrw', '/a/4.JPG'], inside)!;
    expect(q.title).toBe('Write into 3 raw files?');
    expect(q.makers).toEqual([
      "Nikon: Nikon NX Studio hasn't been tested. It may refuse the changed files, as Sony's software does.",
      `Sony: Sony Imaging Edge won't open Sony raws once Quenwick has written into them (it says "The file format is not supported"). Tested.`,
    ]);
    expect(rawWriteLog(q)).toBe('Writing into 3 raw files, chosen after the warning about Nikon NX Studio, Sony Imaging Edge.');
    expect(makerQuestion(['/a/1.ARW'], inside)!.title).toBe('Write into 1 raw file?');
  });
});

describe('space and writability checks', () => {
  it('only files written into need backup room', () => {
    const paths = ['/a/1.JPG', '/a/2.ARW', '/a/3.eip'];
    expect(filesWrittenInto(paths, 'inside')).toEqual(['/a/1.JPG', '/a/2.ARW']);
    expect(filesWrittenInto(paths, 'sidecar')).toEqual(['/a/1.JPG']);
  });

  it('the low-space question gives gigabytes with one decimal', () => {
    expect(spaceQuestion([{ volume: '/media/card', needed: 2_340_000_000, free: 1_050_000_000 }])).toBe(
      'There may not be enough free space.\n\n/media/card: about 2.3 GB needed for the backup copies, 1.1 GB free.\n\nThe first write to each file keeps an untouched copy beside it. If the disk fills up mid-way, some files are left unchanged. Free some space, or write anyway?',
    );
    // Room for the copies, but less than the 1 GB kept spare: said as that.
    expect(spaceQuestion([{ volume: '/', needed: 100_000_000, free: 700_000_000 }]).split('\n').slice(0, 3)).toEqual([
      'The backup copies fit, but leave the disk nearly full.',
      '',
      '/: about 0.1 GB needed for the backup copies, 0.7 GB free, which leaves less than 1 GB.',
    ]);
  });

  it('the writability warning names the first problem and points to the list when there are more', () => {
    expect(writeCheckLog([])).toBeNull();
    expect(writeCheckLog([{ path: '/a', message: 'The folder is read-only' }])).toBe("1 file can't be saved into: The folder is read-only.");
    expect(writeCheckLog([{ path: '/a', message: 'Read-only.' }, { path: '/b', message: 'x' }])).toBe(
      "2 files can't be saved into: Read-only (and others; see the list on the step).",
    );
  });
});

describe('sidecar routing', () => {
  it('writes every file itself when none needs a sidecar', () => {
    const r = routing(sidecarNeeds(['/a/1.JPG', '/a/2.ARW'], 'inside'), []);
    expect([r.to('/a/2.ARW'), r.failed, [...r.skip]]).toEqual(['/a/2.ARW', [], []]);
  });

  it('an EIP package gets a sidecar in inside mode; one without becomes a failure and is skipped', () => {
    const needed = sidecarNeeds(['/a/1.JPG', '/a/2.eip', '/a/3.eip', '/a/4.ARW'], 'inside');
    expect(needed).toEqual(['/a/2.eip', '/a/3.eip']);
    const r = routing(needed, [{ sidecars: { '/a/2.eip': '/a/2.xmp' }, prepared: 1, failed: [] }]);
    expect([r.to('/a/2.eip'), r.to('/a/1.JPG')]).toEqual(['/a/2.xmp', '/a/1.JPG']);
    expect(r.failed).toEqual([{ path: '/a/3.eip', message: NO_SIDECAR }]);
    expect([...r.skip]).toEqual(['/a/3.eip']);
  });

  it('in sidecar mode the raws go to their .xmp; problems of sidecars come back as the raws\'', () => {
    const needed = sidecarNeeds(['/a/1.ARW', '/a/2.ARW', '/a/3.JPG'], 'sidecar');
    const r = routing(needed, [
      { sidecars: { '/a/1.ARW': '/a/1.xmp' }, prepared: 1, failed: [] },
      { sidecars: { '/a/2.ARW': '/a/2.xmp' }, prepared: 0, failed: [{ path: '/a/2.xmp', message: 'Permission denied' }] },
    ]);
    expect(r.to('/a/1.ARW')).toBe('/a/1.xmp');
    expect(r.back({ path: '/a/1.xmp', message: 'x' })).toEqual({ path: '/a/1.ARW', message: 'x' });
    expect(r.back({ path: '/a/3.JPG', message: 'x' }).path).toBe('/a/3.JPG');
    // The failed sidecar is listed once, as its raw, with its own message, and left out.
    expect(r.failed).toEqual([{ path: '/a/2.ARW', message: 'Permission denied' }]);
    expect([...r.skip]).toEqual(['/a/2.ARW']);
  });
});

describe('recording failures', () => {
  const f = (path: string, message = 'm') => ({ path, message });
  it('a retry of three files keeps the other failures and replaces those of the three', () => {
    const earlier = [f('/a'), f('/b'), f('/c'), f('/d'), f('/e')];
    const merged = mergeFailures(earlier, [f('/b', 'again')], ['/a', '/b', '/c']);
    expect(merged).toEqual([f('/d'), f('/e'), f('/b', 'again')]);
  });

  it('a full write drops the earlier failures; the list is unique by path, first kept', () => {
    expect(mergeFailures([f('/a')], [f('/b', '1'), f('/b', '2')])).toEqual([f('/b', '1')]);
  });

  it('logs the first 20 new failures, then how many more', () => {
    const lines = failureLogLines(Array.from({ length: 23 }, (_, i) => f(`/x/IMG_${i}.JPG`, 'Permission denied')));
    expect(lines).toHaveLength(21);
    expect(lines[0]).toBe('IMG_0.JPG: Permission denied');
    expect(lines[20]).toBe("…and 3 more files failed. They're listed on the step.");
  });
});

describe('the question before writing into verified copies', () => {
  it.each([
    [['/r/A.ARW', '/r/B.CR3'], 'Write into 2 verified copies?', 'XMP sidecars keep the copies exactly as offloaded: each raw file gets an .xmp file beside it.'],
    [['/r/A.JPG'], 'Write into 1 verified copy?', 'XMP sidecars would keep it exactly as offloaded, but only raw files can have one: with sidecars, nothing is written into this file.'],
    [
      ['/r/A.ARW', '/r/B.JPG', '/r/C.HEIC'],
      'Write into 3 verified copies?',
      "XMP sidecars keep the copies exactly as offloaded: the 1 raw file gets an .xmp file beside it; the other 2 (JPEG, HEIC and the like) can't have one, so they are left out of the writes.",
    ],
  ])('%j says what sidecars would do for them', (paths, title, sidecars) => {
    const q = offloadedQuestion(paths);
    expect([q.title, q.sidecars]).toEqual([title, sidecars]);
  });
});
