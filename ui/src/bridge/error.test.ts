import { describe, expect, it } from 'vitest';
import { errorText } from './error';

describe('errorText', () => {
  it.each([
    ['a text as it is', "Couldn't read the logo: No such file or directory (os error 2)", "Couldn't read the logo: No such file or directory (os error 2)"],
    ['an Error its message', new TypeError('Failed to fetch'), 'Failed to fetch'],
    ['an object its JSON form', { code: 5, why: 'x' }, '{"code":5,"why":"x"}'],
    ['an object with a message its message', { message: 'No such file' }, 'No such file'],
    ['a number its JSON form', 42, '42'],
    ['null its JSON form', null, 'null'],
    ['undefined as text', undefined, 'undefined'],
  ])('%s', (_, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it('survives a value that JSON cannot write', () => {
    const loop: Record<string, unknown> = {};
    loop.self = loop;
    expect(errorText(loop)).toBe('[object Object]');
  });
});
