import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { job } from '../core/state';
import { App } from './App';

describe('App', () => {
  it('starts on the start screen and adds every opened track to the job, also those opened before it listened', async () => {
    let waiting = ['/home/a/early.gpx'];
    useTransport(
      windowTransport(
        {
          postMessage: async (text: string) => {
            const m = JSON.parse(text) as { cmd: string };
            if (m.cmd === 'exiftool_version') return '{"ok":"12.57"}';
            if (m.cmd === 'take_opened_files') {
              const taken = waiting;
              waiting = [];
              return JSON.stringify({ ok: taken });
            }
            return `{"err":"Command ${m.cmd} not found"}`;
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
      expect(root.querySelector('h1')?.textContent).toBe('Start a job');
      expect(root.textContent).toContain('ExifTool 12.57');
      expect(root.textContent).toContain('Added 1 track file to this job.');
    });
    expect(job.value.tracks.map((t) => t.name)).toEqual(['early.gpx']);

    waiting = ['/home/a/Track Two.GPX', '/home/a/third.gpx'];
    await act(async () => {
      window.__quenwickEvent?.({ event: 'open-files', payload: waiting });
    });
    await vi.waitFor(() => {
      expect(job.value.tracks.map((t) => t.name)).toEqual(['early.gpx', 'Track Two.GPX', 'third.gpx']);
      expect(root.textContent).toContain('Added 2 track files to this job.');
    });
  });
});
