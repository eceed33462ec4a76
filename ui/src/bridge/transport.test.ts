import { describe, expect, it } from 'vitest';
import { browserTransport } from './transport';

function scopeAnswering(status: number, body: string, type: string) {
  const seen: { url: string; init: RequestInit }[] = [];
  const scope = {
    fetch: async (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return new Response(body, { status, headers: { 'Content-Type': type } });
    },
  } as unknown as Window & typeof globalThis;
  return { scope, seen };
}

describe('browserTransport', () => {
  it('sends the token in a header to the bridge and in the address of local files', async () => {
    const { scope, seen } = scopeAnswering(200, '{"ok":[1]}', 'application/json');
    const t = browserTransport('main', 'ab12', scope);
    await expect(t.send({ kind: 'invoke', cmd: 'take_opened_files', args: {} })).resolves.toEqual([1]);
    expect((seen[0].init.headers as Record<string, string>)['X-Quenwick-Token']).toBe('ab12');
    expect(t.assetUrl('/media/u/CARD 1/#1.JPG')).toBe('/asset/localhost/%2Fmedia%2Fu%2FCARD%201%2F%231.JPG?token=ab12');
  });

  it('turns a refusal into its error text', async () => {
    const big = scopeAnswering(413, '{"err":"The page sent a call of over 256 MiB"}', 'application/json');
    await expect(browserTransport('main', 't', big.scope).send({ kind: 'invoke', cmd: 'x', args: {} })).rejects.toBe(
      'The page sent a call of over 256 MiB',
    );
    const plain = scopeAnswering(403, 'Refused: open the address with its token.\n', 'text/plain');
    await expect(browserTransport('main', 't', plain.scope).send({ kind: 'invoke', cmd: 'x', args: {} })).rejects.toBe(
      'Refused: open the address with its token.',
    );
  });
});
