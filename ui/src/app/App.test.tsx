import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { provideAction } from '../core/handoff';
import { logEntries } from '../core/log';
import { job, updateJob } from '../core/state';
import { App } from './App';

describe('App', () => {
  it('starts on the start screen and hands every opened track to the track reader, also those opened before it listened', async () => {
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
    });
    // No track reader in the page yet: the file is named in the log and never becomes an unread track.
    await vi.waitFor(() => expect(logEntries.value.at(-1)?.text).toBe('Reading GPS tracks is not in this version of Quenwick yet, so early.gpx was not added.'));
    expect(job.value.tracks).toEqual([]);
    expect(root.textContent).toContain('Not in this version of Quenwick yet.');

    // A reader reads them before they join the job.
    provideAction('add-tracks', async (paths) => {
      updateJob((j) => ({ ...j, tracks: [...j.tracks, ...paths.map((p) => ({ name: p.slice(p.lastIndexOf('/') + 1), kind: 'gpx', points: 12 }))] }));
    });

    waiting = ['/home/a/Track Two.GPX', '/home/a/third.gpx'];
    await act(async () => {
      window.__quenwickEvent?.({ event: 'open-files', payload: waiting });
    });
    await vi.waitFor(() => {
      expect(job.value.tracks.map((t) => t.name)).toEqual(['Track Two.GPX', 'third.gpx']);
      expect(root.textContent).toContain('Added 2 track files to this job.');
    });
  });
});
