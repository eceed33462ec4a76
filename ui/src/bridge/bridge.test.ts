// The bridge as the page uses it, over the window transport with a stand-in for WebKit's
// script message handler that answers the way the program does.
import { beforeEach, describe, expect, it } from 'vitest';
import { app, assetUrl, dialog, emit, invoke, listen, useTransport, windows } from './index';
import { windowTransport } from './transport';
import type { BridgeMessage } from './wire';

let sent: BridgeMessage[] = [];

function program(answer: (m: BridgeMessage) => string) {
  return {
    postMessage: async (text: string) => {
      const m = JSON.parse(text) as BridgeMessage;
      sent.push(m);
      return answer(m);
    },
  };
}

function push(frame: unknown) {
  window.__quenwickEvent?.(frame);
}

beforeEach(() => {
  sent = [];
  useTransport(
    windowTransport(
      program((m) => {
        if (m.cmd === 'take_opened_files') return '{"ok":["/home/a/day one.gpx"]}';
        if (m.cmd === 'app_info') return '{"ok":{"name":"Quenwick","version":"0.9.3","identifier":"com.brightfen.quenwick","shellVersion":"1"}}';
        if (m.cmd === 'window_set_title' || m.cmd === 'emit') return '{"ok":null}';
        return JSON.stringify({ err: `Command ${m.cmd} not found` });
      }),
      'job-7',
    ),
  );
});

describe('invoke', () => {
  it('sends a program command and answers its value', async () => {
    await expect(invoke('take_opened_files')).resolves.toEqual(['/home/a/day one.gpx']);
    expect(sent).toEqual([{ kind: 'invoke', cmd: 'take_opened_files', args: {} }]);
  });

  it('rejects with the program text unchanged', async () => {
    await expect(invoke('nope_nope', { a: 1 })).rejects.toBe('Command nope_nope not found');
  });
});

describe('window-shell services', () => {
  it('travel as shell messages, apart from the program commands', async () => {
    await expect(app.info()).resolves.toMatchObject({ version: '0.9.3' });
    await windows.setTitle('Day 1 · Quenwick');
    expect(sent.map((m) => [m.kind, m.cmd, m.args])).toEqual([
      ['shell', 'app_info', {}],
      ['shell', 'window_set_title', { title: 'Day 1 · Quenwick' }],
    ]);
  });

  it('answers a dialog in the page when the transport has a local service', async () => {
    useTransport(windowTransport(program(() => '{"err":"not here"}'), 'main'), { open: () => '/tmp/card' });
    await expect(dialog.open({ directory: true })).resolves.toBe('/tmp/card');
  });
});

describe('listen', () => {
  it('delivers events to their listeners until they stop', async () => {
    const seen: unknown[] = [];
    const stop = await listen<string[]>('open-files', (p) => seen.push(p));
    push({ event: 'open-files', payload: ['/a.gpx'] });
    push({ event: 'offload-progress', payload: {} });
    push('not a frame');
    stop();
    push({ event: 'open-files', payload: ['/b.gpx'] });
    expect(seen).toEqual([['/a.gpx']]);
  });

  it('keeps delivering when one listener throws', async () => {
    const seen: unknown[] = [];
    await listen('job-saved', () => {
      throw new Error('boom');
    });
    await listen('job-saved', (p) => seen.push(p));
    push({ event: 'job-saved', payload: 1 });
    expect(seen).toEqual([1]);
  });

  it('emit asks the program to send an event to every window or to one', async () => {
    await emit('job-saved', { path: '/j' }, 'main');
    expect(sent.at(-1)).toEqual({ kind: 'shell', cmd: 'emit', args: { event: 'job-saved', payload: { path: '/j' }, target: 'main' } });
  });
});

describe('assetUrl', () => {
  it('encodes the whole path as one component', () => {
    expect(assetUrl('/media/u/CARD 1/DCIM/#1.JPG')).toBe('asset://localhost/%2Fmedia%2Fu%2FCARD%201%2FDCIM%2F%231.JPG');
  });
});
