import { describe, expect, it } from 'vitest';
import { brandOf, presetsOf, withBrand } from './presets';

describe('the report look in the client presets', () => {
  const text = JSON.stringify([{ name: 'Acme', places: [1], brand: { name: 'Acme Films', accent: 'red', theme: 'dark' } }, { name: 'Other' }]);

  it('reads a brand leniently and merges a change into it, keeping the other keys', () => {
    const presets = presetsOf(text);
    expect(brandOf(presets, 'Acme')).toEqual({ name: 'Acme Films', theme: 'dark' });
    const next = withBrand(presets, 'Acme', { accent: '#112233' });
    expect(next[0]).toEqual({ name: 'Acme', places: [1], brand: { name: 'Acme Films', accent: '#112233', theme: 'dark' } });
    expect(next[1]).toEqual({ name: 'Other' });
    expect(withBrand(next, 'Acme', null)[0]).toEqual({ name: 'Acme', places: [1] });
    expect(withBrand(next, 'New', { name: 'N' }).at(-1)).toEqual({ name: 'New', brand: { name: 'N' } });
  });

  it('takes a damaged file as no presets', () => {
    expect(presetsOf('{')).toEqual([]);
    expect(presetsOf(null)).toEqual([]);
    expect(presetsOf('{"name":"x"}')).toEqual([]);
  });
});
