import { describe, expect, it } from 'vitest';
import { diagnose, failureListText, groupFailures, groupLead } from './diagnose';

describe('diagnoses of failure messages', () => {
  it.each([
    ['Error opening file - /m/a/IMG_1.JPG', 'missing'],
    ['Error: File not found - x.jpg', 'missing'],
    ['Error writing /m/a/IMG_1.JPG: No space left on device', 'space'],
    ['Error creating /m/a/IMG_1.JPG_exiftool_tmp: Read-only file system', 'readonly'],
    ['Error: Temporary file already exists: /m/a/IMG_1.JPG_exiftool_tmp', 'tempfile'],
    ['Error renaming temporary file to /m/a/IMG_1.JPG', 'permission'],
    ['Permission denied (os error 13)', 'permission'],
    ['Operation not permitted (os error 1)', 'permission'],
    ['Disk quota exceeded', 'space'],
    ['Resource busy', 'busy'],
    ['Error: Not a valid JPG (looks more like a PNG)', 'damaged'],
    ["Warning: Sorry, GPSLatitude doesn't exist or isn't writable", 'notwritable'],
    ["ExifTool wasn't found", 'exiftool'],
    ['0 image files updated', 'unchanged'],
    ['  Something odd happened  ', 'other'],
    ['', 'other'],
  ])('%s → %s', (message, id) => {
    expect(diagnose(message).id).toBe(id);
  });

  it('an unmatched message names what ExifTool said, trimmed; an empty one says there was none', () => {
    expect(diagnose('  odd thing \n').cause).toBe('ExifTool said: odd thing');
    expect(diagnose('').cause).toBe('Something went wrong without a message.');
  });

  it('remedies speak of Linux, not of another system', () => {
    const all = ['read-only', 'permission denied', '_exiftool_tmp', 'in use'].map((m) => diagnose(m).cause + diagnose(m).remedy).join(' ');
    expect(all).not.toMatch(/Finder|System Settings|Get Info|macOS|on a Mac/);
    expect(diagnose('permission denied').cause).toBe("Linux isn't letting Quenwick change files in this folder.");
  });
});

describe('failure groups', () => {
  const missing = Array.from({ length: 10 }, (_, i) => ({ path: `/m/a/IMG_${i}.JPG`, message: 'Error opening file' }));
  const denied = [
    { path: '/m/b/IMG_1.JPG', message: 'Permission denied' },
    { path: '/m/b/IMG_2.JPG', message: 'Permission denied' },
  ];

  it('ten missing files and two refused make two groups, the larger first', () => {
    const groups = groupFailures([...denied, ...missing]);
    expect(groups.map((g) => [g.key, g.failures.length])).toEqual([
      ['missing', 10],
      ['permission', 2],
    ]);
    expect(groups.map((g) => groupLead(g, 12))).toEqual(['10 files: ', '2 files: ']);
  });

  it('messages no rule knows are grouped by what they said', () => {
    const groups = groupFailures([
      { path: '/a', message: 'odd' },
      { path: '/b', message: 'odd' },
      { path: '/c', message: 'stranger' },
    ]);
    expect(groups.map((g) => g.key)).toEqual(['other:ExifTool said: odd', 'other:ExifTool said: stranger']);
    expect(groupLead(groups[1]!, 3)).toBe('1 file: ');
  });

  it('one failure says "Why", one group of several "Why all of them"', () => {
    expect(groupLead(groupFailures(missing.slice(0, 1))[0]!, 1)).toBe('Why: ');
    expect(groupLead(groupFailures(missing)[0]!, 10)).toBe('Why all of them: ');
  });

  it('the copied list has one line per failure, path and message split by a tab', () => {
    expect(failureListText(denied)).toBe('/m/b/IMG_1.JPG\tPermission denied\n/m/b/IMG_2.JPG\tPermission denied');
  });
});
