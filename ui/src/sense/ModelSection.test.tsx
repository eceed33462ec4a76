// The model section against a stand-in of the program: its three states, the progress that
// follows the download's events and ends with the closing one, and failures in the warning line.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { modelChanged } from '../core/handoff';
import { ModelSection } from './ModelSection';
import { downloadLabel, INSTALLED, OFFER, progressLine, progressPercent, sizeText } from './model';

interface Program {
  installed: boolean;
  downloading: unknown;
  calls: string[];
  // The install's answer, settled by the test.
  install: { resolve: (reply: string) => void } | null;
}

let program: Program;

const status = () =>
  JSON.stringify({
    ok: {
      installed: program.installed,
      downloadBytes: 194_774_569,
      downloading: program.downloading,
      folder: '/home/u/.config/com.brightfen.quenwick/models',
      model: 'CLIP ViT-B/32 (OpenAI), YuNet and SFace (OpenCV Zoo), ONNX Runtime',
    },
  });

beforeEach(() => {
  program = { installed: false, downloading: null, calls: [], install: null };
  useTransport(
    windowTransport(
      {
        postMessage: (text: string) => {
          const { cmd } = JSON.parse(text) as { cmd: string };
          program.calls.push(cmd);
          if (cmd === 'sense_status') return Promise.resolve(status());
          if (cmd === 'sense_install') return new Promise<string>((resolve) => (program.install = { resolve }));
          if (cmd === 'sense_remove') {
            program.installed = false;
            return Promise.resolve('{"ok":null}');
          }
          return Promise.resolve('{"ok":null}');
        },
      },
      'main',
    ),
  );
});

afterEach(() => {
  document.body.innerHTML = '';
});

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));
const push = (payload: unknown) => act(() => window.__quenwickEvent?.({ event: 'sense-progress', payload }));
const button = (root: HTMLElement, text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text);

async function mount(compact = false) {
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<ModelSection compact={compact} />, root));
  await settle();
  return root;
}

describe('the model section', () => {
  it('offers the download, follows it to its end and then shows the new state', async () => {
    const root = await mount();
    const changes = modelChanged.value;
    expect(root.textContent).toContain(OFFER);
    const download = button(root, 'Download the model (195 MB)');
    expect(download).toBeTruthy();

    act(() => download!.click());
    await settle();
    push({ done: 60_000_000, total: 194_774_569, file: 'clip-vision.onnx' });
    expect(root.textContent).toContain('Downloading clip-vision.onnx… 60 MB of 195 MB');
    expect(root.querySelector('progress')?.value).toBe(31);
    act(() => button(root, 'Stop')!.click());
    await settle();
    expect(program.calls).toContain('sense_cancel');

    program.installed = true;
    push({ done: 0, total: 0, file: '' });
    expect(root.querySelector('progress')).toBeNull();
    program.install!.resolve('{"ok":null}');
    await settle();
    expect(root.textContent).toContain(INSTALLED);
    expect(root.textContent).toContain('Kept in /home/u/.config/com.brightfen.quenwick/models.');
    expect(program.calls.at(-1)).toBe('sense_status');
    expect(modelChanged.value).toBe(changes + 1);
  });

  it("shows a failure's text in the warning line, as text, once the closing event has cleared the progress", async () => {
    const root = await mount();
    act(() => button(root, downloadLabel(194_774_569))!.click());
    await settle();
    push({ done: 5, total: 194_774_569, file: '' });
    expect(root.textContent).toContain('Downloading… 0 MB of 195 MB');
    push({ done: 0, total: 0, file: '' });
    program.install!.resolve(JSON.stringify({ err: "Couldn't download <b>clip-vision.onnx</b>: the server said 404 Not Found." }));
    await settle();
    const alert = root.querySelector('[role="alert"]');
    expect(alert?.textContent).toBe("Couldn't download <b>clip-vision.onnx</b>: the server said 404 Not Found.");
    expect(alert?.querySelector('b')).toBeNull();
    expect(root.textContent).toContain(OFFER);
  });

  it('removes an installed model in the full form only, and picks up a download already running', async () => {
    program.installed = true;
    let root = await mount(true);
    expect(root.textContent).toContain(INSTALLED);
    expect(button(root, 'Remove the model')).toBeUndefined();
    expect(root.textContent).not.toContain('Kept in');
    document.body.innerHTML = '';

    root = await mount();
    const changes = modelChanged.value;
    act(() => button(root, 'Remove the model')!.click());
    await settle();
    expect(program.calls).toContain('sense_remove');
    expect(root.textContent).toContain(OFFER);
    expect(modelChanged.value).toBe(changes + 1);
    document.body.innerHTML = '';

    program.downloading = { done: 0, total: 194_774_569, file: '' };
    root = await mount();
    expect(root.textContent).toContain('Downloading… 0 MB of 195 MB');
  });

  it('shows no section when the status can not be had', async () => {
    useTransport(windowTransport({ postMessage: () => Promise.resolve('{"err":"no"}') }, 'main'));
    const root = await mount();
    expect(root.innerHTML).toBe('');
  });
});

describe('sizes and progress', () => {
  it.each([
    [194_774_569, '195 MB'],
    [499_999, '0 MB'],
    [1_500_000_000, (1500).toLocaleString() + ' MB'],
  ])('%d bytes read as %s', (bytes, text) => expect(sizeText(bytes)).toBe(text));

  it('never passes 100 and names the file only once one is coming', () => {
    expect(progressPercent({ done: 12, total: 10, file: 'a' })).toBe(100);
    expect(progressPercent({ done: 0, total: 0, file: '' })).toBe(0);
    expect(progressLine({ done: 2_000_000, total: 10_000_000, file: '' })).toBe('Downloading… 2 MB of 10 MB');
  });
});
