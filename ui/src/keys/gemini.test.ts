import { describe, expect, it } from 'vitest';
import { parseTier } from '../settings/geminiTier';
import { inPaidOnlyRegion, keyLine, removeQuestion, tierAfterFailure, tierFromBilling, tierGate, tierText } from './gemini';

describe('the Gemini key screen', () => {
  it('names the key and asks before removing it', () => {
    expect(keyLine({ saved: true, ending: 'mnop', label: 'Ana Lima' })).toBe('Ana Lima, ending mnop');
    expect(keyLine({ saved: true, ending: 'wxyz', label: null })).toBe('Unnamed key, ending wxyz');
    expect(removeQuestion('Ana')).toBe("Remove Ana's key from this computer? Tagging stops until a new key is saved.");
    expect(removeQuestion(null)).toBe('Remove the saved key from this computer? Tagging stops until a new key is saved.');
  });

  it('reads and writes the tier as the user and the quota errors set it', () => {
    const date = (iso: string) => iso.slice(0, 10);
    expect(parseTier(null)).toEqual({ tier: 'unknown', at: '' });
    expect(parseTier('{"tier":"gold","at":5}')).toEqual({ tier: 'unknown', at: '' });
    expect(tierText(parseTier(null), date)).toBe('not confirmed');
    const paid = tierFromBilling(true, '2024-05-03T10:00:00.000Z');
    expect(paid).toEqual({ tier: 'paid', at: '2024-05-03T10:00:00.000Z', note: 'Confirmed by the user' });
    expect(tierText(paid, date)).toBe('paid tier, confirmed since 2024-05-03');
    expect(tierFromBilling(false, 'T')).toEqual({ tier: 'unknown', at: 'T' });
    const quota = "Gemini's daily limit for this key is used up. [free tier] You exceeded your current quota.";
    const free = tierAfterFailure(quota, paid, 'T2');
    expect(free).toEqual({ tier: 'free', at: 'T2', note: 'A quota error named the free tier.' });
    expect(tierText(free!, (s) => s)).toBe('free tier (from a quota error) since T2');
    expect(tierAfterFailure(quota, free!, 'T3')).toBeNull();
    expect(tierAfterFailure('Google rejected the key (400 Bad Request). API key not valid.', paid, 'T3')).toBeNull();
  });
});

describe('the tier gate', () => {
  it.each([
    ['Europe/Berlin', true],
    ['Europe/London', true],
    ['Europe/Zurich', true],
    [' Atlantic/Canary ', true],
    ['Arctic/Longyearbyen', true],
    ['Europe/Moscow', false],
    ['Europe/Kyiv', false],
    ['Africa/Johannesburg', false],
    ['', false],
    [null, false],
  ])('%s is in the paid-only region: %s', (tz, inside) => {
    expect(inPaidOnlyRegion(tz)).toBe(inside);
  });

  it('lets a paid key through, refuses where the terms do, and warns elsewhere', () => {
    expect(tierGate('paid', 'Europe/Berlin', true)).toEqual({ kind: 'go' });
    expect(tierGate('unknown', 'Africa/Johannesburg', true)).toMatchObject({ kind: 'refuse', text: expect.stringMatching(/^This is a confidential job/) });
    expect(tierGate('free', 'Europe/Paris', false)).toMatchObject({ kind: 'refuse', text: expect.stringMatching(/^This key is on Google's free tier\./) });
    expect(tierGate('unknown', 'Europe/Paris', false)).toMatchObject({ kind: 'refuse', text: expect.stringMatching(/^The Gemini key isn't confirmed as a paid one\./) });
    expect(tierGate('free', 'Africa/Johannesburg', false)).toMatchObject({ kind: 'warn', text: expect.stringMatching(/^This Gemini key is on Google's free tier:/) });
    expect(tierGate('unknown', null, false)).toMatchObject({ kind: 'warn', text: expect.stringMatching(/^The Gemini key isn't confirmed as paid\./) });
  });
});
