// The page's one way to the program: its commands, its events, the window shell's dialogs
// and window calls, and the addresses of local files. Screens import from here and never
// build bridge messages themselves. Every failure rejects with the program's text (use
// errorText to show any failure).
import { browserShell, type LocalService } from './browser_shell';
import { browserToken, browserTransport, windowTransport, type Transport } from './transport';
import { windowLabelFrom, type BridgeMessage, type EventFrame } from './wire';

import { errorText } from './error';

export { errorText };
export type { Transport } from './transport';

let transport: Transport | undefined;
let local: Record<string, LocalService> = {};
const listeners = new Map<string, Set<(payload: unknown) => void>>();

function deliver(frame: EventFrame) {
  for (const handler of [...(listeners.get(frame.event) ?? [])]) {
    try {
      handler(frame.payload);
    } catch (e) {
      console.error(`quenwick: a listener of ${frame.event} failed`, e);
    }
  }
}

function current(): Transport {
  if (!transport) {
    const label = windowLabelFrom(window.location.search);
    const handler = window.webkit?.messageHandlers?.quenwick;
    if (handler) {
      transport = windowTransport(handler, label);
      local = {};
    } else {
      transport = browserTransport(label, browserToken());
      local = browserShell(label);
      exposeToBrowserTests();
    }
  }
  return transport;
}

// In a browser tab served by the loopback host the bridge is also reachable as
// window.quenwick, so that browser tests drive it exactly as the page does. The desktop
// window never exposes it (nothing there could use it that the page can't already).
function exposeToBrowserTests() {
  (window as unknown as { quenwick?: unknown }).quenwick = { invoke, listen, emit, dialog, windows, app, assetUrl, errorText, windowLabel };
}

// Replaces the transport (tests). `services` are window-shell services answered in the page.
export function useTransport(t: Transport, services: Record<string, LocalService> = {}): void {
  transport = t;
  local = services;
  listeners.clear();
}

function send(kind: BridgeMessage['kind'], cmd: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return current().send({ kind, cmd, args });
}

// Calls one of the program's commands.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return send('invoke', cmd, args) as Promise<T>;
}

// Calls a window-shell service.
async function shell<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  current();
  const here = local[cmd];
  if (here) return (await here(args)) as T;
  return (await send('shell', cmd, args)) as T;
}

// Listens to an event of the program (or of another window); resolves, once events can
// arrive, with the function that stops listening.
export async function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<() => void> {
  const set = listeners.get(event) ?? new Set();
  listeners.set(event, set);
  const h = handler as (payload: unknown) => void;
  set.add(h);
  await current().connect(deliver);
  return () => {
    set.delete(h);
  };
}

// Sends an event to every window, or to the window labelled `target`.
export function emit(event: string, payload: unknown = null, target?: string): Promise<void> {
  return shell('emit', target ? { event, payload, target } : { event, payload });
}

// The address of a local file for img, video and audio elements.
export function assetUrl(path: string): string {
  return current().assetUrl(path);
}

// This window's label: "main" or "job-…".
export function windowLabel(): string {
  return current().label;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface MessageOptions {
  title?: string;
  kind?: 'info' | 'warning' | 'error';
  okLabel?: string;
  cancelLabel?: string;
}

export const dialog = {
  // A message with one button.
  message: (message: string, options: MessageOptions = {}) => shell<boolean>('message', { message, ...options, buttons: 'ok' }),
  // A question: true for OK (or Yes), false for Cancel (or No).
  confirm: (message: string, options: MessageOptions & { buttons?: 'okCancel' | 'yesNo' } = {}) =>
    shell<boolean>('message', { message, buttons: 'okCancel', ...options }),
  // The chosen path, or null when the user cancels; a list with `multiple`.
  open: <M extends boolean = false>(
    options: { title?: string; directory?: boolean; multiple?: M; defaultPath?: string; filters?: FileFilter[] } = {},
  ) => shell<(M extends true ? string[] : string) | null>('open', options),
  save: (options: { title?: string; defaultPath?: string; filters?: FileFilter[] } = {}) => shell<string | null>('save', options),
};

export interface WindowState {
  label: string;
  title: string;
  width: number;
  height: number;
  fullscreen: boolean;
  maximized: boolean;
  focused: boolean;
}

// Window calls act on this window unless given another window's label.
export const windows = {
  create: (label: string, options: { title?: string; width?: number; height?: number; minWidth?: number; minHeight?: number } = {}) =>
    shell<null>('window_create', { label, ...options }),
  setTitle: (title: string, label?: string) => shell<null>('window_set_title', { title, label }),
  focus: (label?: string) => shell<null>('window_set_focus', { label }),
  setFullscreen: (fullscreen: boolean, label?: string) => shell<null>('window_set_fullscreen', { fullscreen, label }),
  requestAttention: (attention = true, label?: string) => shell<null>('window_request_attention', { attention, label }),
  close: (label?: string) => shell<null>('window_close', { label }),
  destroy: (label?: string) => shell<null>('window_destroy', { label }),
  // While held, closing the window sends "close-requested" to its page, which closes it (destroy) or leaves it open.
  holdClose: (hold: boolean, label?: string) => shell<null>('window_hold_close', { hold, label }),
  state: (label?: string) => shell<WindowState>('window_state', { label }),
  list: () => shell<string[]>('windows'),
};

export interface AppInfo {
  name: string;
  version: string;
  identifier: string;
  shellVersion: string;
}

export const app = {
  info: () => shell<AppInfo>('app_info'),
  exit: (code = 0) => shell<null>('exit', { code }),
  restart: () => shell<null>('restart'),
  // The user's home folder (problem reports cut it out), or null.
  homeFolder: () => shell<string | null>('home_folder'),
};

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  body: string;
  date: string;
}

// The window shell's updater. The server and the key are the build's; the page only asks.
export const updater = {
  // The newer version on offer, or null.
  check: () => shell<UpdateInfo | null>('updater_check'),
  // Downloads, verifies and installs the update found by the last check; meanwhile the
  // events "update-progress" {id, chunkLength, contentLength} carry this call's `id`.
  downloadAndInstall: (id: string) => shell<null>('updater_download_install', { id }),
};
