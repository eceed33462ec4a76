import { describe, expect, it } from 'vitest';
import { UncaughtErrors, uncaughtText } from './errors';
import { jobWindowLabel, suggestUrl } from './windows';

describe('uncaught errors', () => {
  it('writes error objects with at most five stack lines', () => {
    const e = new TypeError('x is undefined');
    e.stack = ['TypeError: x is undefined', ...Array.from({ length: 8 }, (_, i) => `    at f${i} (app.js:${i})`)].join('\n');
    const lines = uncaughtText(e).split('\n');
    expect(lines[0]).toBe('TypeError: x is undefined');
    expect(lines.slice(1)).toEqual(Array.from({ length: 5 }, (_, i) => `    at f${i} (app.js:${i})`));
    expect(uncaughtText('plain words')).toBe('plain words');
    expect(uncaughtText({ code: 3 })).toBe('{"code":3}');
  });

  it('reports an error with the same first line once', () => {
    const errors = new UncaughtErrors();
    const first = errors.take(new Error('boom'));
    expect(first?.logLine).toBe('Something went wrong: Error: boom');
    expect(first?.toast).toBe('Something went wrong: Error: boom. Quenwick carries on, but a report helps fix it.');
    const again = new Error('boom');
    again.stack = 'Error: boom\n    at elsewhere (x.js:1)';
    expect(errors.take(again)).toBeNull();
    expect(errors.take('Error: boom')).toBeNull();
    expect(errors.take(new Error('other'))).not.toBeNull();
  });

  it('keys on the first 200 characters and cuts the toast at 120', () => {
    const errors = new UncaughtErrors();
    const long = 'x'.repeat(250);
    const r = errors.take(long)!;
    expect(r.toast).toBe(`Something went wrong: ${'x'.repeat(120)}. Quenwick carries on, but a report helps fix it.`);
    expect(errors.take('x'.repeat(200) + 'different tail')).toBeNull();
  });
});

describe('small frame rules', () => {
  it('labels job windows with the time in base 36', () => {
    expect(jobWindowLabel(1_700_000_000_000)).toBe('job-loyw3v28');
    expect(jobWindowLabel(35)).toBe('job-z');
  });

  it('builds the suggestion link with the encoded version', () => {
    expect(suggestUrl('https://example.test/', '0.9.3 beta')).toBe('https://example.test/suggest?v=0.9.3%20beta');
    expect(suggestUrl('https://example.test/', null)).toBe('https://example.test/suggest');
  });
});

import { chimesAfter } from './chime';

describe('chime', () => {
  it('follows tasks of 20 seconds or more, unless the fast track runs', () => {
    expect(chimesAfter(1_000, 20_999, false)).toBe(false);
    expect(chimesAfter(1_000, 21_000, false)).toBe(true);
    expect(chimesAfter(1_000, 90_000, true)).toBe(false);
  });
});
