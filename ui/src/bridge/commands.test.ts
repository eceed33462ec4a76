// The settings-file saves as the program receives them, over the window transport with a
// stand-in for WebKit's script message handler whose answers the test releases one by one.
import { beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from './index';
import { saveAppFile } from './commands';
import { windowTransport } from './transport';
import type { BridgeMessage } from './wire';

let sent: BridgeMessage[] = [];
let answers: ((reply: string) => void)[] = [];

beforeEach(() => {
  sent = [];
  answers = [];
  useTransport(
    windowTransport(
      {
        postMessage: (text: string) =>
          new Promise<string>((reply) => {
            sent.push(JSON.parse(text) as BridgeMessage);
            answers.push(reply);
          }),
      },
      'main',
    ),
  );
});

// Lets every message the page has made so far reach the stand-in.
const settle = () => new Promise((r) => setTimeout(r, 0));
const contents = () => sent.map((m) => [m.args.name, m.args.contents]);

describe('saving a settings file', () => {
  it('sends the saves of one file one at a time, in the order made, so the later one stays', async () => {
    const first = saveAppFile('offload-drives.json', '[]');
    const second = saveAppFile('offload-drives.json', '[1]');
    const third = saveAppFile('offload-drives.json', '[1,2]');
    await settle();
    expect(contents()).toEqual([['offload-drives.json', '[]']]);
    answers[0]!('{"ok":null}');
    await expect(first).resolves.toBeNull();
    await settle();
    expect(contents()).toEqual([
      ['offload-drives.json', '[]'],
      ['offload-drives.json', '[1]'],
    ]);
    // A failed save doesn't hold up the next one; its caller gets its own error.
    answers[1]!('{"err":"The disk is full."}');
    await expect(second).rejects.toBe('The disk is full.');
    await settle();
    expect(contents().at(-1)).toEqual(['offload-drives.json', '[1,2]']);
    answers[2]!('{"ok":null}');
    await expect(third).resolves.toBeNull();
  });

  it('lets saves of different files go at once', async () => {
    void saveAppFile('offload-settings.json', '{}');
    void saveAppFile('prefs.json', '{}');
    await settle();
    expect(contents()).toEqual([
      ['offload-settings.json', '{}'],
      ['prefs.json', '{}'],
    ]);
    for (const answer of answers) answer('{"ok":null}');
  });
});
