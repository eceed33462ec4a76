import { describe, expect, it } from 'vitest';
import type { JobFile } from '../core/job';
import { failedCall, failureLines, inBatches, maxPxOf, NO_PREVIEW_MADE, stillsWanting, summary, withOutcomes } from './previews';

function file(path: string, kind: 'still' | 'clip' = 'still', preview = ''): JobFile {
  return {
    path, name: path.slice(path.lastIndexOf('/') + 1), kind, captured: '', tzOffsetMinutes: null, camera: 'c', position: null, place: null,
    tag: null, keywordsInFile: [], speechSummary: '', preview, hasSound: false, transcript: '',
  };
}

describe('which stills want a preview', () => {
  const files = [file('/a/1.CR3'), file('/a/2.CR3', 'still', '/p/2.jpg'), file('/a/3.MOV', 'clip'), file('/a/4.CR3'), file('/a/5.CR3')];
  const previews = { '/a/4.CR3': { error: 'No preview in /a/4.CR3 …' }, '/a/5.CR3': { path: '' } };
  it('skips stills with a preview, clips, and (in the background) stills that failed', () => {
    expect(stillsWanting(files, previews, false)).toEqual(['/a/1.CR3', '/a/5.CR3']);
    expect(stillsWanting(files, previews, true)).toEqual(['/a/1.CR3', '/a/4.CR3', '/a/5.CR3']);
  });
  it('sends 25 at a time', () => {
    const sizes = inBatches(Array.from({ length: 51 }, (_, i) => i)).map((b) => b.length);
    expect(sizes).toEqual([25, 25, 1]);
    expect(inBatches([])).toEqual([]);
  });
  it('reads the job setting, else 2048', () => {
    for (const [v, want] of [[undefined, 2048], [1024, 1024], [0, 2048], [63, 2048], [2048.5, 2048], ['900', 2048]] as const)
      expect(maxPxOf({ maxPx: v })).toBe(want);
  });
});

describe('what an answer changes', () => {
  it('sets previews, records reasons and never takes a preview away', () => {
    const files = [file('/a/1.CR3'), file('/a/2.CR3', 'still', '/p/old.jpg'), file('/a/3.CR3')];
    const previews = { '/a/1.CR3': { error: 'before' }, '/a/9.CR3': { path: '/p/9.jpg' } };
    const out = withOutcomes(files, previews, [
      { raw: '/a/1.CR3', result: { raw: '/a/1.CR3', preview: '/p/1.jpg', method: 'embedded', width: 1, height: 1 }, error: null },
      { raw: '/a/2.CR3', result: null, error: 'No preview in /a/2.CR3 and this computer couldn\'t render it.' },
      { raw: '/a/3.CR3', result: null, error: null },
    ]);
    expect(out.files.map((f) => f.preview)).toEqual(['/p/1.jpg', '/p/old.jpg', '']);
    expect(out.previews).toEqual({
      '/a/1.CR3': { path: '/p/1.jpg' },
      '/a/2.CR3': { error: "No preview in /a/2.CR3 and this computer couldn't render it." },
      '/a/3.CR3': { error: NO_PREVIEW_MADE },
      '/a/9.CR3': { path: '/p/9.jpg' },
    });
    expect(out.files[2]).toBe(files[2]);
  });
  it('a call that failed as a whole gives its text to each still, and the log names each file', () => {
    const failed = failedCall(['/a/x/1.CR3', '/a/2.NEF'], "ExifTool wasn't found.");
    expect(failureLines(failed)).toEqual(["1.CR3: ExifTool wasn't found.", "2.NEF: ExifTool wasn't found."]);
    expect(failureLines([{ raw: '/a/3.CR3', result: null, error: null }])).toEqual([`3.CR3: ${NO_PREVIEW_MADE}`]);
  });
  it('closes with what was made', () => {
    expect(summary(1, 0, false)).toBe('1 preview made.');
    expect(summary(24, 2, false)).toBe('24 previews made, 2 stills without one (see the log).');
    expect(summary(0, 1, true)).toBe('Stopped: 0 previews made, 1 still without one (see the log).');
  });
});
