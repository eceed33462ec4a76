import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { App } from './App';

describe('App', () => {
  it('shows the version and every track opened, also those opened before it listened', async () => {
    let waiting = ['/home/a/early.gpx'];
    useTransport(
      windowTransport(
        {
          postMessage: async (text: string) => {
            const m = JSON.parse(text) as { cmd: string };
            if (m.cmd === 'app_info') return '{"ok":{"name":"Quenwick","version":"0.9.3","identifier":"x","shellVersion":"1"}}';
            if (m.cmd === 'take_opened_files') {
              const taken = waiting;
              waiting = [];
              return JSON.stringify({ ok: taken });
            }
            return '{"err":"?"}';
          },
        },
        'main',
      ),
    );
    const root = document.createElement('div');
    document.body.append(root);
    await act(async () => {
      render(<App />, root);
    });
    await vi.waitFor(() => {
      expect(root.textContent).toContain('Version 0.9.3');
      expect(root.textContent).toContain('early.gpx');
    });

    waiting = ['/home/a/Track Two.GPX'];
    await act(async () => {
      window.__quenwickEvent?.({ event: 'open-files', payload: waiting });
    });
    await vi.waitFor(() => {
      const items = [...root.querySelectorAll('li .app-file')].map((e) => e.textContent);
      expect(items).toEqual(['early.gpx', 'Track Two.GPX']);
    });
  });
});
