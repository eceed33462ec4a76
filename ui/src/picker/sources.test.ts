import { describe, expect, it } from 'vitest';
import type { PickFacts } from '../bridge/commands';
import { factBatches, factsOrder, PickSources, type SourceCommands } from './sources';

const facts = (path: string, jpegLength: number | null, jpegStart: number | null = 4096): PickFacts => ({
  path, jpegStart: jpegLength === null ? null : jpegStart, jpegLength, orientation: 1, focus: null, frame: null, shutter: null, aperture: null,
  iso: null, focal: null, ev: null, lens: null, model: null, af: null, time: null, seq: null,
});

/** Commands that answer from tables and record every call. */
function commands(o: { info?: (paths: string[]) => PickFacts[]; jpegFails?: number; previewFails?: boolean }) {
  const calls: string[] = [];
  let jpegFailures = o.jpegFails ?? 0;
  const cmd: SourceCommands = {
    info: async (paths) => {
      calls.push(`info ${paths.length}`);
      return o.info ? o.info(paths) : [];
    },
    jpeg: async (path, start, length) => {
      calls.push(`jpeg ${path} ${start} ${length}`);
      if (jpegFailures-- > 0) throw new Error('The embedded picture runs past the end of the file.');
      return `/cache/pick-full/${path.slice(1)}.jpg`;
    },
    preview: async (raw, outDir, maxPx) => {
      calls.push(`preview ${raw} ${outDir} ${maxPx}`);
      if (o.previewFails) throw new Error('No preview in it.');
      return { raw, preview: `${outDir}/${raw.slice(1)}.jpg`, method: 'decoded', width: 10, height: 10 };
    },
    log: (text) => calls.push(`log ${text}`),
  };
  return { cmd, calls };
}

describe('full size for a frame', () => {
  it.each([
    ['150,001 bytes: the embedded JPEG is copied out', 150_001, ['jpeg /r.CR3 4096 150001'], '/cache/pick-full/r.CR3.jpg'],
    ['150,000 bytes: a full-size preview instead', 150_000, ['preview /r.CR3 /p/full 100000'], '/p/full/r.CR3.jpg'],
    ['no embedded JPEG: a preview', null, ['preview /r.CR3 /p/full 100000'], '/p/full/r.CR3.jpg'],
  ])('%s', async (_, length, calls, answer) => {
    const t = commands({});
    const s = new PickSources(t.cmd);
    s.facts.set('/r.CR3', facts('/r.CR3', length));
    expect(await s.fullSize('/r.CR3', '/p/full')).toBe(answer);
    expect(t.calls).toEqual(calls);
  });

  it('a JPEG shows itself, asking nothing', async () => {
    const t = commands({});
    expect(await new PickSources(t.cmd).fullSize('/a/IMG_1.JPG', '/p/full')).toBe('/a/IMG_1.JPG');
    expect(t.calls).toEqual([]);
  });

  it('a failed copy reads the facts again and tries once more, then falls back to a preview', async () => {
    const fresh = commands({ jpegFails: 1, info: () => [facts('/r.CR3', 200_000, 8192)] });
    const s = new PickSources(fresh.cmd);
    s.facts.set('/r.CR3', facts('/r.CR3', 200_000));
    expect(await s.fullSize('/r.CR3', '/p/full')).toBe('/cache/pick-full/r.CR3.jpg');
    expect(fresh.calls).toEqual(['jpeg /r.CR3 4096 200000', 'info 1', 'jpeg /r.CR3 8192 200000']);

    const stale = commands({ jpegFails: 2, info: () => [facts('/r.CR3', 200_000)] });
    const t = new PickSources(stale.cmd);
    t.facts.set('/r.CR3', facts('/r.CR3', 200_000));
    expect(await t.fullSize('/r.CR3', '/p/full')).toBe('/p/full/r.CR3.jpg');
    expect(stale.calls).toEqual(['jpeg /r.CR3 4096 200000', 'info 1', 'jpeg /r.CR3 4096 200000', 'preview /r.CR3 /p/full 100000']);
  });

  it('asks once per frame; a failure is logged, shows the preview and is asked again later, never in a loop', async () => {
    const t = commands({ previewFails: true });
    const s = new PickSources(t.cmd);
    const [a, b] = await Promise.all([s.fullSize('/r.NEF', '/p/full'), s.fullSize('/r.NEF', '/p/full')]);
    expect([a, b]).toEqual([null, null]);
    expect(t.calls).toEqual(['preview /r.NEF /p/full 100000', 'log r.NEF: no full size, its preview shows: No preview in it.']);
    await s.fullSize('/r.NEF', '/p/full');
    expect(t.calls.filter((c) => c.startsWith('preview'))).toHaveLength(2);
  });
});

describe('the facts', () => {
  it('are asked from 20 frames before the start, 40 then 80 at a time', async () => {
    const paths = Array.from({ length: 150 }, (_, i) => `/s/${i}.CR3`);
    expect(factsOrder(paths, 30).slice(0, 2)).toEqual(['/s/10.CR3', '/s/11.CR3']);
    expect(factsOrder(paths, 30).at(-1)).toBe('/s/9.CR3');
    expect(factsOrder(paths, 5)[0]).toBe('/s/0.CR3');
    expect(factBatches(paths).map((b) => b.length)).toEqual([40, 80, 30]);
    const t = commands({ info: (p) => p.map((x) => facts(x, null)) });
    const s = new PickSources(t.cmd);
    s.facts.set('/s/10.CR3', facts('/s/10.CR3', null));
    let batches = 0;
    await s.loadFacts(paths, 30, () => batches++);
    expect(t.calls).toEqual(['info 40', 'info 80', 'info 29']);
    expect([batches, s.facts.size]).toEqual([3, 150]);
  });
});

describe('a full size asked for while the facts are on their way', () => {
  it('waits for them, so a large embedded JPEG is still the one shown', async () => {
    let answer: (f: PickFacts[]) => void = () => undefined;
    const answered = new Promise<PickFacts[]>((r) => (answer = r));
    const t = commands({});
    t.cmd.info = (paths) => {
      t.calls.push(`info ${paths.length}`);
      return answered;
    };
    const s = new PickSources(t.cmd);
    const loading = s.loadFacts(['/r.CR3'], 0, () => undefined);
    const full = s.fullSize('/r.CR3', '/p/full');
    answer([facts('/r.CR3', 300_000)]);
    await loading;
    expect(await full).toBe('/cache/pick-full/r.CR3.jpg');
    expect(t.calls).toEqual(['info 1', 'jpeg /r.CR3 4096 300000']);
  });
});
