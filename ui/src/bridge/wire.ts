// The bridge's wire form, shared with the program: one message out, one reply back, events
// pushed as frames. Every failure arrives as the program's own text, unchanged.

export type MessageKind = 'invoke' | 'shell';

export interface BridgeMessage {
  kind: MessageKind;
  cmd: string;
  args: Record<string, unknown>;
  window?: string;
}

export interface EventFrame {
  event: string;
  payload: unknown;
}

const UNREADABLE = "The program sent an answer the page can't read.";

// The value of a reply, or a rejection with the error text.
export function readReply(text: string): unknown {
  let reply: unknown;
  try {
    reply = JSON.parse(text);
  } catch {
    throw UNREADABLE;
  }
  if (reply !== null && typeof reply === 'object') {
    if ('err' in reply) throw typeof reply.err === 'string' ? reply.err : JSON.stringify(reply.err);
    if ('ok' in reply) return reply.ok;
  }
  throw UNREADABLE;
}

export function isEventFrame(value: unknown): value is EventFrame {
  return value !== null && typeof value === 'object' && typeof (value as { event?: unknown }).event === 'string';
}

// "main" and "job-…" are the windows with a bridge; a page opened under any other name acts
// as the main window's page would not: it is refused by the program.
export function windowLabelFrom(search: string): string {
  const label = new URLSearchParams(search).get('window');
  return label && /^(main|job-[0-9a-z]+)$/.test(label) ? label : 'main';
}
