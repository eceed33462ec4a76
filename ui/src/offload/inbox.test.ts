import { describe, expect, it } from 'vitest';
import { inFolders, mayAddByItself, parseNote } from './inbox';

describe('inbox notes', () => {
  it.each([
    ['\uFEFFformat\t1\r\ndestination\t /Volumes/RAID/Day 1 \npreset\tTwo copies\nstarted\t20260312101500\n', { destination: '/Volumes/RAID/Day 1', preset: 'Two copies', started: '20260312101500' }],
    ['format\t1\ndestination\t/a\ndestination\t/b\nstarted\t2026-03-12\n\tnot a key\n', { destination: '/b' }],
    ['format\t2\ndestination\t/a\n', undefined],
    ['destination\t/a\n', undefined],
    ['format\t1\ndestination\trelative/path\n', undefined],
    ['format\t1\ndestination\t/Volumes/{drive}/x\n', undefined],
  ])('reads %j', (text, want) => expect(parseNote(text)).toEqual(want));

  it('knows a destination inside the job', () => {
    expect(inFolders('/j/a', ['/j/a'])).toBe(true);
    expect(inFolders('/j/a/b', ['/j/a'])).toBe(true);
    expect(inFolders('/j/ab', ['/j/a'])).toBe(false);
  });

  it('adds by itself only an existing folder that is neither "/" nor on a system volume', () => {
    const system = ['/boot', '/usr'];
    expect(mayAddByItself('/media/u/RAID/Day 1', true, system)).toBe(true);
    expect(mayAddByItself('/', true, system)).toBe(false);
    expect(mayAddByItself('///', true, system)).toBe(false);
    expect(mayAddByItself('/media/u/RAID/gone', false, system)).toBe(false);
    expect(mayAddByItself('/usr/share', true, system)).toBe(false);
    expect(mayAddByItself('/usrx/share', true, system)).toBe(true);
    // The root file system as a system volume covers every path on it.
    expect(mayAddByItself('/home/u/x', true, ['/'])).toBe(false);
  });
});
