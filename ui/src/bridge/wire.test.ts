import { describe, expect, it } from 'vitest';
import { readReply, windowLabelFrom } from './wire';
import { pathsFromPrompt } from './browser_shell';

describe('readReply', () => {
  it('answers the value or throws the error text unchanged', () => {
    expect(readReply('{"ok":["/a.gpx"]}')).toEqual(['/a.gpx']);
    expect(readReply('{"ok":null}')).toBeNull();
    expect(() => readReply('{"err":"Only https links can be opened."}')).toThrow('Only https links can be opened.');
    try {
      readReply('{"err":"Line one\\nline two"}');
    } catch (e) {
      expect(e).toBe('Line one\nline two');
    }
  });

  it.each(['', 'not json', '{}', '[1]', '"x"'])('refuses the unreadable reply %j', (text) => {
    expect(() => readReply(text)).toThrow("The program sent an answer the page can't read.");
  });
});

describe('windowLabelFrom', () => {
  it.each([
    ['', 'main'],
    ['?window=main', 'main'],
    ['?window=job-lq3x9a', 'job-lq3x9a'],
    ['?window=report-1', 'main'],
    ['?window=job-', 'main'],
    ['?token=abc&window=job-1', 'job-1'],
  ])('%j is %s', (search, label) => {
    expect(windowLabelFrom(search)).toBe(label);
  });
});

describe('pathsFromPrompt', () => {
  it.each([
    [null, false, null],
    ['  ', false, null],
    ['/home/a/t.gpx', false, '/home/a/t.gpx'],
    ['/home/a/t.gpx', true, ['/home/a/t.gpx']],
    ['["/a","/b"]', true, ['/a', '/b']],
    ['["/a","/b"]', false, '/a'],
    ['[not json', false, '[not json'],
  ] as const)('%j (multiple %s)', (answer, multiple, paths) => {
    expect(pathsFromPrompt(answer, multiple)).toEqual(paths);
  });
});
