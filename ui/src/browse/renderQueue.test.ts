import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DevelopPicture } from '../bridge/commands';
import { FULL_RENDER_MS, RenderQueue, type RenderAnswer, type RenderRequest } from './renderQueue';

// A stand-in for `develop_render` whose answers the test releases one at a time.
function developer() {
  const calls: { request: RenderRequest; answer: (p: Partial<DevelopPicture> | Error) => void }[] = [];
  let inFlight = 0;
  let most = 0;
  const send = (request: RenderRequest) =>
    new Promise<DevelopPicture>((resolve, reject) => {
      inFlight++;
      most = Math.max(most, inFlight);
      calls.push({
        request,
        answer: (p) => {
          inFlight--;
          if (p instanceof Error) reject(p);
          else resolve({ ok: true, error: '', out: `/cache/develop/r1-${calls.length}.jpg`, w: 2560, h: 1707, ...p });
        },
      });
    });
  return { calls, send, most: () => most };
}

const flush = () => vi.advanceTimersByTimeAsync(0);

describe('the render queue', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('rapid changes send drafts one after another, never two at once, and one full render 260 ms after the last change', async () => {
    const dev = developer();
    const shown: RenderAnswer[] = [];
    const q = new RenderQueue(dev.send, (a) => shown.push(a));
    q.setPath('/s/a.dng');
    for (let i = 1; i <= 6; i++) {
      q.changed({ exposure: i / 10 });
      await vi.advanceTimersByTimeAsync(40);
      // The call in flight answers now and then while the slider moves.
      if (i % 2 === 0) dev.calls.at(-1)!.answer({});
      await flush();
    }
    // Drafts only so far: the first change, then the newest waiting one each time a call ended.
    expect(dev.calls.map((c) => [c.request.params.exposure, c.request.draft])).toEqual([
      [0.1, true],
      [0.2, true],
      [0.4, true],
      [0.6, true],
    ]);
    dev.calls.at(-1)!.answer({});
    await vi.advanceTimersByTimeAsync(FULL_RENDER_MS - 41);
    expect(dev.calls).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(1);
    expect(dev.calls.map((c) => [c.request.params.exposure, c.request.draft]).slice(4)).toEqual([[0.6, false]]);
    dev.calls.at(-1)!.answer({});
    await vi.advanceTimersByTimeAsync(5000);
    expect(dev.calls).toHaveLength(5);
    expect(dev.most()).toBe(1);
    expect(shown.filter((a) => !a.request.draft)).toHaveLength(1);
  });

  it('a full render asked while a draft is in flight waits for it, and replaces a draft that waited', async () => {
    const dev = developer();
    const q = new RenderQueue(dev.send, () => undefined);
    q.setPath('/s/a.dng');
    q.changed({ contrast: 0.1 });
    q.changed({ contrast: 0.2 });
    await vi.advanceTimersByTimeAsync(FULL_RENDER_MS);
    expect(dev.calls).toHaveLength(1);
    dev.calls[0]!.answer({});
    await flush();
    expect(dev.calls.map((c) => [c.request.params.contrast, c.request.draft])).toEqual([
      [0.1, true],
      [0.2, false],
    ]);
  });

  it('an answer for a picture that is no longer current is dropped, and the new picture renders next', async () => {
    const dev = developer();
    const shown: RenderAnswer[] = [];
    const q = new RenderQueue(dev.send, (a) => shown.push(a));
    q.setPath('/s/a.dng');
    q.full({});
    q.changed({ exposure: 1 });
    q.setPath('/s/b.dng');
    q.full({});
    dev.calls[0]!.answer({ out: '/cache/develop/old.jpg' });
    await flush();
    expect(shown).toEqual([]);
    // The waiting change of a.dng and its timer went with it.
    await vi.advanceTimersByTimeAsync(FULL_RENDER_MS * 2);
    expect(dev.calls.map((c) => c.request.path)).toEqual(['/s/a.dng', '/s/b.dng']);
    dev.calls[1]!.answer({ out: '/cache/develop/new.jpg' });
    await flush();
    expect(shown.map((a) => ('picture' in a ? a.picture.out : ''))).toEqual(['/cache/develop/new.jpg']);
  });

  it('a failed call is handed on as a failure and the queue goes on', async () => {
    const dev = developer();
    const shown: RenderAnswer[] = [];
    const q = new RenderQueue(dev.send, (a) => shown.push(a));
    q.setPath('/s/a.dng');
    q.full({});
    q.full({ exposure: 0.5 });
    dev.calls[0]!.answer(new Error('The developer took too long to answer.'));
    await flush();
    dev.calls[1]!.answer({ ok: false, error: "Couldn't write /cache/x.jpg." });
    await flush();
    expect(shown.map((a) => ('failure' in a ? (a.failure as Error).message : a.picture.error))).toEqual([
      'The developer took too long to answer.',
      "Couldn't write /cache/x.jpg.",
    ]);
  });
});
