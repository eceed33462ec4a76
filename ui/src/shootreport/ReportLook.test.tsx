import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { useTransport } from '../bridge';
import { logEntries } from '../core/log';
import { ReportLook } from './ReportLook';

function settingsFiles(start: string, failSave = false) {
  const files: Record<string, string> = { 'clients.json': start };
  useTransport({
    kind: 'browser',
    label: 'main',
    assetUrl: (p) => p,
    connect: async () => undefined,
    send: async ({ cmd, args }) => {
      if (cmd === 'load_app_file') return files[args.name as string] ?? null;
      if (cmd === 'save_app_file') {
        if (failSave) throw new Error('The disk is full.');
        files[args.name as string] = args.contents as string;
        return null;
      }
      throw new Error(`Command ${cmd} not found`);
    },
  });
  return files;
}

const settle = () => act(async () => new Promise((r) => setTimeout(r, 0)));

async function mount(preset: string) {
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<ReportLook preset={preset} />, root));
  await settle();
  const field = (label: string) => [...root.querySelectorAll('label')].find((l) => l.textContent?.startsWith(label))!.querySelector('input, select') as HTMLInputElement;
  const change = async (el: HTMLInputElement, value: string) => {
    act(() => {
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await settle();
  };
  const button = (text: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === text);
  return { root, field, change, button };
}

describe('the shoot report look of a client preset', () => {
  it('merges each change into the preset and saves the presets at once; "Quenwick\'s look" removes it', async () => {
    const files = settingsFiles(JSON.stringify([{ name: 'Acme', places: [] }, { name: 'Other' }], null, 1));
    const { field, change, button } = await mount('Acme');
    expect(field('Company').placeholder).toBe('Acme');
    expect(button("Quenwick's look")).toBeUndefined();
    await change(field('Company'), 'Acme Films');
    await change(field('Theme'), 'dark');
    expect(files['clients.json']).toBe(JSON.stringify([{ name: 'Acme', places: [], brand: { name: 'Acme Films', theme: 'dark' } }, { name: 'Other' }], null, 1));
    expect(button('Logo…')).toBeDefined();
    act(() => button("Quenwick's look")!.click());
    await settle();
    expect(JSON.parse(files['clients.json']!)[0]).toEqual({ name: 'Acme', places: [] });
  });

  it('logs a save that fails', async () => {
    settingsFiles('[]', true);
    const { field, change } = await mount('Acme');
    await change(field('Accent'), '#112233');
    expect(logEntries.value.at(-1)).toMatchObject({ text: "Couldn't save client presets: The disk is full.", tone: 'error' });
  });
});
