// The checksum records that earlier offloads left beside the job's files (ASC MHL lists of
// this program or any other offload tool): the answer read into records, and the activity
// log's line that sums them up.

import type { OffloadRecordView } from '../core/handoff';
import { baseName } from '../core/job';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The records of an answer; entries of the wrong shape drop out. */
export function recordsOf(answer: unknown): OffloadRecordView[] {
  if (!Array.isArray(answer)) return [];
  const out: OffloadRecordView[] = [];
  for (const r of answer) {
    if (typeof r !== 'object' || r === null || typeof (r as { path?: unknown }).path !== 'string') continue;
    const o = r as Record<string, unknown>;
    out.push({
      path: o.path as string,
      size: typeof o.size === 'number' ? o.size : null,
      algorithm: text(o.algorithm),
      hash: text(o.hash),
      hashedAt: typeof o.hashedAt === 'string' ? o.hashedAt : null,
      tool: text(o.tool),
      mhlFile: text(o.mhlFile),
      exists: o.exists === true,
      sizeMatches: typeof o.sizeMatches === 'boolean' ? o.sizeMatches : null,
    });
  }
  return out;
}

function some(list: readonly OffloadRecordView[]): string {
  const names = list.slice(0, 3).map((r) => baseName(r.path));
  return `${names.join(', ')}${list.length > 3 ? '…' : ''}`;
}

/** The log line for the records read, or null when there are none. */
export function recordsLogLine(records: readonly OffloadRecordView[]): { text: string; tone: 'info' | 'warn' } | null {
  if (records.length === 0) return null;
  const tools = [...new Set(records.map((r) => r.tool.trim()).filter((t) => t))];
  const differ = records.filter((r) => r.exists && r.sizeMatches === false);
  const missing = records.filter((r) => !r.exists);
  const here = records.filter((r) => r.exists && r.sizeMatches !== false).length;
  const n = records.length;
  const text =
    `Offload checksum records from ${tools.length > 0 ? tools.join(', ') : 'an offload tool'}: ` +
    `${n.toLocaleString()} ${n === 1 ? 'file' : 'files'} listed, ${here.toLocaleString()} here at the size recorded` +
    (differ.length > 0 ? `, ${differ.length.toLocaleString()} a different size (${some(differ)})` : '') +
    (missing.length > 0 ? `, ${missing.length.toLocaleString()} not found (${some(missing)})` : '') +
    '.';
  return { text, tone: differ.length > 0 || missing.length > 0 ? 'warn' : 'info' };
}
