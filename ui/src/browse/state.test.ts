// The probes against the bridge with a stand-in for the program: a thrown failure is kept as a
// probe that isn't ok, each picture is asked once, and the helper-missing text turns touch-up
// off for the run while any other failure turns off only its picture.
import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { canTouchUp, HELPER_MISSING } from './editable';
import { availability, probe, probes } from './state';

let asked: string[] = [];
const answers: Record<string, string> = {
  '/s/ok.dng': JSON.stringify({ ok: { ok: true, temp: 5200.4, tint: 3, nr: true, sharp: false, w: 480, h: 320 } }),
  '/s/odd.dng': JSON.stringify({ ok: { ok: false, error: "This computer can't develop this file." } }),
  '/s/gone.dng': JSON.stringify({ err: 'The developer took too long to answer.' }),
  '/s/none.dng': JSON.stringify({ err: HELPER_MISSING }),
};

beforeEach(() => {
  asked = [];
  useTransport(
    windowTransport(
      {
        postMessage: async (text: string) => {
          const m = JSON.parse(text) as { cmd: string; args: { path: string } };
          asked.push(`${m.cmd} ${m.args.path}`);
          return answers[m.args.path] ?? '{"err":"?"}';
        },
      },
      'main',
    ),
  );
});

describe('probing pictures', () => {
  it('keeps each answer, asks once per picture, and turns touch-up off for the run only when the helper is missing', async () => {
    availability.value = { engine: 'picture model', helperMissing: false };
    const [ok, again] = await Promise.all([probe('/s/ok.dng'), probe('/s/ok.dng')]);
    expect(ok).toEqual({ ok: true, error: '', temp: 5200.4, tint: 3, nr: true, w: 480, h: 320 });
    expect(again).toEqual(ok);
    await probe('/s/ok.dng');
    expect(asked).toEqual(['develop_probe /s/ok.dng']);

    expect(await probe('/s/odd.dng')).toMatchObject({ ok: false, error: "This computer can't develop this file." });
    expect(await probe('/s/gone.dng')).toMatchObject({ ok: false, error: 'The developer took too long to answer.' });
    expect(availability.value.helperMissing).toBe(false);
    expect(canTouchUp({ path: '/s/other.dng', kind: 'still' }, availability.value)).toBe(true);

    expect(await probe('/s/none.dng')).toMatchObject({ ok: false, error: HELPER_MISSING });
    expect(availability.value.helperMissing).toBe(true);
    expect(canTouchUp({ path: '/s/other.dng', kind: 'still' }, availability.value)).toBe(false);
    expect([...probes.value.keys()]).toEqual(['/s/ok.dng', '/s/odd.dng', '/s/gone.dng', '/s/none.dng']);
  });
});
