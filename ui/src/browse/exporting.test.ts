import { describe, expect, it } from 'vitest';
import type { DevelopExported, DevelopItem } from '../bridge/commands';
import { chooseFolderTitle, exportInBatches, exportItem, outcomeOf, sidecarOf, stemOf, summaryText } from './exporting';

describe('exporting JPEGs', () => {
  it.each([
    ['/s/DAY1/IMG_0001.CR3', 'IMG_0001', '/s/DAY1/IMG_0001.xmp'],
    ['/s/DAY1/shot.final.dng', 'shot.final', '/s/DAY1/shot.final.xmp'],
    ['/s/.hidden', '.hidden', '/s/.hidden.xmp'],
    ['/s/noext', 'noext', '/s/noext.xmp'],
  ])('%s is named %s and may have its sidecar at %s', (path, stem, sidecar) => {
    expect(stemOf(path)).toBe(stem);
    expect(sidecarOf(path)).toBe(sidecar);
  });

  it('an item carries its settings or an empty object, the raw and its sidecar as metadata, and the name without extension', () => {
    expect(exportItem('/s/A.NEF', { exposure: 0.5 })).toEqual({ path: '/s/A.NEF', params: { exposure: 0.5 }, meta: ['/s/A.NEF', '/s/A.xmp'], name: 'A' });
    expect(exportItem('/s/B.NEF', undefined).params).toEqual({});
  });

  it('sends batches of 10 at quality 0.92, with progress after each, and keeps every record in order', async () => {
    const items = Array.from({ length: 23 }, (_, i) => exportItem(`/s/IMG_${i}.dng`, undefined));
    const sent: [number, string, number][] = [];
    const progress: [number, number][] = [];
    const records = await exportInBatches(
      items,
      '/out',
      async (batch: DevelopItem[], outDir, quality) => {
        sent.push([batch.length, outDir, quality]);
        return batch.map((it) => ({ path: it.path, ok: true, to: `/out/${it.name}.jpg`, error: '' }));
      },
      (done, total) => progress.push([done, total]),
    );
    expect(sent).toEqual([
      [10, '/out', 0.92],
      [10, '/out', 0.92],
      [3, '/out', 0.92],
    ]);
    expect(progress).toEqual([
      [10, 23],
      [20, 23],
      [23, 23],
    ]);
    expect(records.map((r) => r.path)).toEqual(items.map((i) => i.path));
  });

  it('says how many were exported, how many couldn\u2019t be with the first error, and shows the first JPEG written', () => {
    const r = (path: string, ok: boolean, to: string, error = ''): DevelopExported => ({ path, ok, to, error });
    const mixed = [
      r('/s/a.dng', false, '', "macOS can't develop this file."),
      r('/s/b.dng', true, '/out/b.jpg'),
      r('/s/c.dng', false, '/out/c.jpg', "The picture was made, but its metadata couldn't be copied: Error"),
      r('/s/d.dng', true, '/out/d.jpg'),
    ];
    const o = outcomeOf(mixed);
    expect(o).toEqual({ exported: 2, failed: 2, firstError: "macOS can't develop this file.", firstWritten: '/out/b.jpg' });
    expect(summaryText(o, '/out')).toBe("2 JPEGs exported to /out; 2 couldn't be: macOS can't develop this file.");
    expect(summaryText(outcomeOf([r('/s/b.dng', true, '/out/b.jpg')]), '/out')).toBe('1 JPEG exported to /out');
    expect(outcomeOf([]).firstWritten).toBe('');
    expect([chooseFolderTitle(1), chooseFolderTitle(12)]).toEqual(['Choose a folder for 1 JPEG', 'Choose a folder for 12 JPEGs']);
  });
});
