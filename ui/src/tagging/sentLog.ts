// The log of every call that sent something out of this computer, kept in the job file's
// `sentLog`, and its two saved forms: JSON with a summary, or CSV (one rule for every CSV
// the page writes: quoted fields, formula-looking cells guarded, a line feed after each line).

import { csvField, guardFormula } from '../files/csv';
import { isObject } from '../settings/json';

export interface Tokens {
  prompt: number;
  candidates: number;
  total: number;
}

export interface SentRecord {
  kind: 'tag' | 'transcribe' | 'prompt';
  file?: string;
  model: string;
  images?: number;
  maxPx?: number;
  audioMin?: number;
  position: 'none' | 'rounded' | 'exact';
  placeSent: boolean;
  timeSent: boolean;
  speechSent: boolean;
  promptVersion: string;
  tokens?: Tokens;
  result: string;
  ok: boolean;
  at: string;
  tier: string;
  confidential: boolean;
  endpoint: string;
}

/** The host every Gemini call goes to. */
export const GEMINI_ENDPOINT = 'generativelanguage.googleapis.com';

/** The token counts of a command's `usage`, when it has them. */
export function tokensOf(usage: unknown): Tokens | undefined {
  if (!isObject(usage)) return undefined;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
  return { prompt: n(usage.promptTokens), candidates: n(usage.candidatesTokens), total: n(usage.totalTokens) };
}

/** The job file's records (anything that isn't one is left out of the reading, not of the file). */
export function sentRecords(v: unknown): SentRecord[] {
  return Array.isArray(v) ? (v.filter((r) => isObject(r) && typeof r.kind === 'string') as unknown as SentRecord[]) : [];
}

export interface SentSummary {
  calls: number;
  models: string[];
  promptVersions: string[];
  positions: string;
  tokens: number;
  first: string | null;
  last: string | null;
  tiers: string[];
}

export function sentSummary(calls: readonly SentRecord[]): SentSummary {
  const distinct = (xs: string[]) => [...new Set(xs)];
  const tagPositions = distinct(calls.filter((c) => c.kind === 'tag').map((c) => c.position));
  return {
    calls: calls.length,
    models: distinct(calls.map((c) => c.model)).sort(),
    promptVersions: distinct(calls.map((c) => c.promptVersion)),
    positions: tagPositions.length === 0 ? 'n/a' : tagPositions.length === 1 ? tagPositions[0]! : 'mixed',
    tokens: calls.reduce((s, c) => s + (c.tokens?.total ?? 0), 0),
    first: calls[0]?.at ?? null,
    last: calls[calls.length - 1]?.at ?? null,
    tiers: distinct(calls.map((c) => c.tier)),
  };
}

export function sentJson(jobName: string, calls: readonly SentRecord[]): string {
  return JSON.stringify({ job: jobName, summary: sentSummary(calls), calls }, null, 1);
}

export const SENT_CSV_HEADER =
  'at,kind,file,model,endpoint,images,maxPx,audioMin,position,placeSent,timeSent,speechSent,promptVersion,promptTokens,candidatesTokens,totalTokens,ok,result,tier,confidential';

export function sentCsv(calls: readonly SentRecord[]): string {
  const cell = (v: unknown) => (v === undefined || v === null ? '' : csvField(guardFormula(String(v))));
  const lines = [SENT_CSV_HEADER];
  for (const c of calls) {
    lines.push(
      [
        c.at, c.kind, c.file, c.model, c.endpoint, c.images, c.maxPx, c.audioMin, c.position, c.placeSent, c.timeSent, c.speechSent,
        c.promptVersion, c.tokens?.prompt, c.tokens?.candidates, c.tokens?.total, c.ok, c.result, c.tier, c.confidential,
      ]
        .map(cell)
        .join(','),
    );
  }
  return lines.map((l) => `${l}\n`).join('');
}

/** JSON for a name ending in ".json" (any case), CSV for any other. */
export function sentLogText(fileName: string, jobName: string, calls: readonly SentRecord[]): string {
  return /\.json$/i.test(fileName) ? sentJson(jobName, calls) : sentCsv(calls);
}
