// The problem report: a plain-text account of what went wrong, prepared for
// the user's own mail program. It never holds tracks, photos or file contents,
// and the user's home folder is cut out of every path before anyone sees it.

import type { LogEntry } from '../core/log';

export interface ReportFacts {
  /** The application's version; null while not known yet, "unknown" when it can't be read. */
  version: string | null;
  userAgent: string;
  problem: string;
  note: string;
  log: readonly LogEntry[];
  /** The user's actual home folder, when the back end named it. */
  home?: string | null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** The part of the user agent inside its first parentheses, or the whole of it. */
export function systemText(userAgent: string): string {
  if (!userAgent.startsWith('Mozilla/5.0 (')) return userAgent;
  const end = userAgent.indexOf(')');
  return end < 0 ? userAgent : userAgent.slice('Mozilla/5.0 ('.length, end);
}

function utcStamp(d: Date): string {
  return `${d.getUTCFullYear()}-${pad2(d.getUTCMonth() + 1)}-${pad2(d.getUTCDate())} ${pad2(d.getUTCHours())}:${pad2(d.getUTCMinutes())}:${pad2(d.getUTCSeconds())}`;
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/**
 * Replaces the user's home folder in every path with "~": the actual home
 * folder, and any "/home/<name>" or "/Users/<name>" (the name running up to
 * the next "/" or white space).
 */
export function redactHome(text: string, home?: string | null): string {
  let out = text;
  const h = home?.replace(/\/+$/, '');
  if (h && h.startsWith('/') && h.length > 1) out = out.replace(new RegExp(`${escapeRegExp(h)}(?![A-Za-z0-9._-])`, 'g'), '~');
  return out.replace(/\/(?:home|Users)\/[^/\s]+/g, '~');
}

export const LAST_ACTIVITY = 25;

export function reportText(f: ReportFacts, now: Date): string {
  const problem = f.problem.trim();
  const note = f.note.trim();
  const recent = f.log.slice(Math.max(0, f.log.length - LAST_ACTIVITY));
  const lines = [
    'Quenwick problem report',
    `Version: ${f.version ?? '…'}`,
    `System: Linux · ${systemText(f.userAgent)}`,
    `When: ${utcStamp(now)} UTC`,
    '',
    'What went wrong:',
    problem || '(nothing specific; see the log)',
    '',
    'What I was doing:',
    note || '(please add a line or two)',
    '',
    'Last activity:',
    ...(recent.length > 0 ? recent.map((e) => `${e.at}  ${e.tone === 'warn' ? '! ' : ''}${e.text}`) : ['']),
    '',
    'No tracks, photos or file contents are in this report. The activity lines above can name files, folders and the job, so please look it over before sending.',
  ];
  return redactHome(lines.join('\n'), f.home);
}

export const MAIL_LIMIT = 1800;
export const MAIL_CUT = 1740;
/** The longest mail link the program opens. */
export const MAIL_URL_LIMIT = 8000;
const CUT_NOTE = '\n…\n(The full report is on the clipboard: paste it here.)';

/** The mail's body: the whole report, or, past 1,800 characters, its first 1,740 and a note that the rest is on the clipboard. */
export function mailBody(report: string): string {
  const chars = Array.from(report);
  if (chars.length <= MAIL_LIMIT) return report;
  return chars.slice(0, MAIL_CUT).join('') + CUT_NOTE;
}

/**
 * The mail link. The program opens links of up to 8,000 characters, so the body is also cut by
 * its encoded length: a report in a non-Latin script grows up to nine times when encoded.
 */
export function mailUrl(supportAddress: string, version: string | null, report: string): string {
  const subject = `Quenwick ${version ?? '…'} problem report`;
  const head = `mailto:${supportAddress}?subject=${encodeURIComponent(subject)}&body=`;
  const budget = MAIL_URL_LIMIT - head.length;
  let body = encodeURIComponent(mailBody(report));
  if (body.length > budget) body = encodeURIComponent(cutEncoded(report, budget));
  return head + body;
}

/** The longest start of the report that fits `budget` encoded characters with the clipboard note. */
function cutEncoded(report: string, budget: number): string {
  const room = budget - encodeURIComponent(CUT_NOTE).length;
  const chars = Array.from(report).slice(0, MAIL_CUT);
  let used = 0;
  let n = 0;
  for (; n < chars.length; n++) {
    const c = encodeURIComponent(chars[n]).length;
    if (used + c > room) break;
    used += c;
  }
  return chars.slice(0, n).join('') + CUT_NOTE;
}

export interface ReportBackend {
  writeClipboard(text: string): Promise<void>;
  openProblemReport(url: string): Promise<void>;
}

/** "Open in your mail app…": the report goes on the clipboard too. Answers the line the panel shows. */
export async function sendReport(report: string, supportAddress: string, version: string | null, backend: ReportBackend): Promise<string> {
  await backend.writeClipboard(report).catch(() => undefined);
  try {
    await backend.openProblemReport(mailUrl(supportAddress, version, report));
    return `Your mail app should have opened with the report addressed to ${supportAddress}. The full text is on the clipboard too, in case the mail app cut it short.`;
  } catch {
    return `Couldn't open a mail app. The report is on the clipboard: paste it into an email to ${supportAddress}.`;
  }
}

/** "Copy the report". Answers the line the panel shows. */
export async function copyReport(report: string, supportAddress: string, backend: Pick<ReportBackend, 'writeClipboard'>): Promise<string> {
  try {
    await backend.writeClipboard(report);
    return `Copied. Paste it into an email or a WhatsApp message to ${supportAddress}.`;
  } catch {
    return "Couldn't copy. Select the report above and copy it by hand.";
  }
}
