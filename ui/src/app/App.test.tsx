import { render } from 'preact';
import { act } from 'preact/test-utils';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { useTransport } from '../bridge';
import { windowTransport } from '../bridge/transport';
import { logEntries } from '../core/log';
import { job } from '../core/state';

describe('App', () => {
  let waiting = ['/home/a/early.gpx'];
  let App: (typeof import('./App'))['App'];
  // The page's features start as their modules load, once the bridge has its transport, as in a
  // window; loading them all may take a while on a busy machine.
  beforeAll(async () => {
    useTransport(
      windowTransport(
        {
          postMessage: async (text: string) => {
            const m = JSON.parse(text) as { cmd: string };
            if (m.cmd === 'exiftool_version') return '{"ok":"12.57"}';
            if (m.cmd === 'read_text_file') {
              const path = (m as unknown as { args: { path: string } }).args.path;
              if (path === '/home/a/early.gpx') return '{"err":"Couldn\'t read early.gpx: No such file or directory"}';
              return JSON.stringify({ ok: '<gpx><trk><trkseg><trkpt lat="1" lon="2"><time>2024-05-01T09:00:00Z</time></trkpt></trkseg></trk></gpx>' });
            }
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
    ({ App } = await import('./App'));
  }, 60_000);

  it('starts on the start screen and hands every opened track to the track reader, also those opened before it listened', async () => {
    const root = document.createElement('div');
    document.body.append(root);
    await act(async () => {
      render(<App />, root);
    });
    await vi.waitFor(() => {
      expect(root.querySelector('h1')?.textContent).toBe('Start a job');
      expect(root.textContent).toContain('ExifTool 12.57');
    });
    // The track reader reads each file before it joins the job; one it can't read is named in the log.
    await vi.waitFor(() => expect(logEntries.value.some((e) => e.text.startsWith('early.gpx: '))).toBe(true));
    expect(job.value.tracks).toEqual([]);

    waiting = ['/home/a/Track Two.GPX', '/home/a/third.gpx'];
    await act(async () => {
      window.__quenwickEvent?.({ event: 'open-files', payload: waiting });
    });
    await vi.waitFor(() => {
      expect(job.value.tracks.map((t) => [t.name, t.points])).toEqual([
        ['Track Two.GPX', 1],
        ['third.gpx', 1],
      ]);
      expect(root.textContent).toContain('Added 2 track files to this job.');
    });
  });
});
