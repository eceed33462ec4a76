// How bridge messages travel. In the desktop window: the web view's script message handler,
// which answers each message, and events evaluated into the page. In a browser against
// `quenwick --serve`: fetch and server-sent events on the same origin, with the run's token.
// Nothing outside this folder knows which one carries the page.
import { isEventFrame, readReply, type BridgeMessage, type EventFrame } from './wire';

export interface Transport {
  readonly kind: 'window' | 'browser';
  readonly label: string;
  // Sends one message; resolves with the reply's value, rejects with its error text.
  send(message: BridgeMessage): Promise<unknown>;
  // Starts delivering events to `deliver`; resolves once events can arrive.
  connect(deliver: (frame: EventFrame) => void): Promise<void>;
  // The address under which a local file is loaded.
  assetUrl(path: string): string;
}

interface ScriptHandler {
  postMessage(message: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, ScriptHandler | undefined> };
    __quenwickEvent?: (frame: unknown) => void;
  }
}

export function windowTransport(handler: ScriptHandler, label: string, scope: Window = window): Transport {
  return {
    kind: 'window',
    label,
    async send(message) {
      const reply = await handler.postMessage(JSON.stringify(message));
      return readReply(typeof reply === 'string' ? reply : JSON.stringify(reply));
    },
    async connect(deliver) {
      scope.__quenwickEvent = (frame: unknown) => {
        if (isEventFrame(frame)) deliver(frame);
      };
    },
    assetUrl: (path) => `asset://localhost/${encodeURIComponent(path)}`,
  };
}

const TOKEN_KEY = 'quenwick.token';

export function browserTransport(label: string, token: string, scope: Window & typeof globalThis = window): Transport {
  let connected: Promise<void> | undefined;
  return {
    kind: 'browser',
    label,
    async send(message) {
      const response = await scope.fetch('/bridge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Quenwick-Token': token },
        body: JSON.stringify({ ...message, window: label }),
      });
      const text = await response.text();
      if (!response.ok) {
        // Refusals of the bridge come as a reply with its error text; others as plain text.
        if (response.headers.get('Content-Type')?.startsWith('application/json')) readReply(text);
        throw text.trim() || `The program answered ${response.status}.`;
      }
      return readReply(text);
    },
    connect(deliver) {
      if (connected) return connected;
      connected = new Promise<void>((resolve) => {
        const query = new URLSearchParams({ window: label, token });
        const source = new scope.EventSource(`/events?${query}`);
        source.addEventListener('hello', () => resolve());
        source.addEventListener('message', (e: MessageEvent<string>) => {
          try {
            const frame: unknown = JSON.parse(e.data);
            if (isEventFrame(frame)) deliver(frame);
          } catch {
            // A frame the page can't read carries nothing it could act on.
          }
        });
      });
      return connected;
    },
    // The token goes in the address: the host sets no cookie (a browser would send it to
    // every port of this computer), and the page sends no referrer, so it goes nowhere else.
    assetUrl: (path) => `/asset/localhost/${encodeURIComponent(path)}?${new URLSearchParams({ token })}`,
  };
}

// The token of a page served by the loopback host: from the address it was opened with,
// kept for reloads of this tab.
export function browserToken(scope: Window = window): string {
  const fromUrl = new URLSearchParams(scope.location.search).get('token');
  if (fromUrl) {
    try {
      scope.sessionStorage.setItem(TOKEN_KEY, fromUrl);
    } catch {
      // Without session storage a reload needs the address with its token again.
    }
    return fromUrl;
  }
  try {
    return scope.sessionStorage.getItem(TOKEN_KEY) ?? '';
  } catch {
    return '';
  }
}
