import { describe, expect, it } from 'vitest';
import { askedPaths, bannerText, cardWarning, movedText, putBackText, sizeText, trashBody, trashTitle, volumesText } from './trashText';

describe('the trash dialog', () => {
  it.each([
    [999_999_999, '1000 MB'],
    [1_000_000_000, '1.0 GB'],
    [12_345_678_901, '12.3 GB'],
    [400_000, '1 MB'],
    [0, '1 MB'],
    [2_600_000, '3 MB'],
  ])('%d bytes read %s', (bytes, text) => {
    expect(sizeText(bytes)).toBe(text);
  });

  it('names the volumes by the longest mount holding each path, else this computer', () => {
    const volumes = [
      { name: 'CARD_A', path: '/media/ann/CARD_A' },
      { name: 'Shuttle', path: '/media/ann/Shuttle' },
      { name: 'Inner', path: '/media/ann/Shuttle/inner' },
    ];
    const paths = ['/media/ann/CARD_A/DCIM/1.CR3', '/media/ann/Shuttle/inner/x.CR3', '/media/ann/Shuttle/y.CR3', '/home/ann/z.CR3', '/media/ann/CARD_AB/w.CR3'];
    expect(volumesText(paths, volumes)).toBe('CARD_A, Inner, Shuttle, this computer');
    expect(volumesText(['/home/a.CR3'], [])).toBe('this computer');
  });

  it.each([
    ['/media/ann/EOS/DCIM/100CANON/IMG_1.CR3', true],
    ['/media/ann/A7/private/M4ROOT/CLIP/C0001.MP4', true],
    ['/media/ann/XD/XDROOT/x.ARW', true],
    ['/home/ann/shoot/dcim-copies/IMG_1.CR3', false],
    ['/home/ann/DCIM.CR3', false],
  ])('%s is on a camera card: %s', (path, card) => {
    expect(cardWarning([path]) !== null).toBe(card);
  });

  it('counts the frames, the plan and its size; twins go with their frames without counting', () => {
    const twinOf = new Map([['/s/1.CR3', '/s/1.JPG']]);
    expect(askedPaths(['/s/1.CR3', '/s/2.CR3', '/s/1.CR3'], twinOf)).toEqual(['/s/1.CR3', '/s/1.JPG', '/s/2.CR3']);
    expect(trashTitle(1)).toBe('Move 1 frame to the Trash?');
    expect(trashTitle(3)).toBe('Move 3 frames to the Trash?');
    expect(trashBody(2, 2, null, 'this computer')).toBe("2 frames have no stars and aren't discarded. Counting the files…");
    const plan: [string, number][] = [['/s/1.CR3', 30e6], ['/s/1.JPG', 8e6], ['/s/1.xmp', 4000], ['/s/2.CR3', 31e6]];
    expect(trashBody(2, 2, plan, 'CARD_A')).toBe(
      "2 frames have no stars and aren't discarded. With 2 more files (backups, sidecars and JPEG twins), that's 4 files, 69 MB, on CARD_A.",
    );
    expect(trashBody(1, 1, [['/s/2.CR3', 2e9]], 'this computer')).toBe(
      "1 frame has no stars and isn't discarded. With nothing else, that's 1 file, 2.0 GB, on this computer.",
    );
    expect(trashBody(1, 1, [['/s/2.CR3', 1], ['/s/2.xmp', 1]], 'this computer')).toContain('With 1 more file (');
  });

  it('says what moved and what came back', () => {
    expect(movedText(1, 3, [])).toEqual({ text: 'Moved 1 frame (3 files with backups and sidecars) to the Trash.', warn: false });
    expect(movedText(2, 2, [{ error: 'Permission denied' }])).toEqual({
      text: "Moved 2 frames (2 files with backups and sidecars) to the Trash. 1 couldn't be moved and are still in place: Permission denied",
      warn: true,
    });
    expect(bannerText(3)).toBe('Moved 3 files to the Trash.');
    expect(putBackText(2, [{ error: 'A file with that name is back in the folder already.' }])).toEqual({
      text: "Put 2 files back from the Trash. 1 couldn't be: A file with that name is back in the folder already.",
      warn: true,
    });
  });
});
