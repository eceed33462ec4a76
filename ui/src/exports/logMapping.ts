// How a log's columns become clip details: the mapping (match rule, the
// columns it matches by, one column per detail field), the three built-in
// presets, the saved mappings of "log-mappings.json" and the choice of the
// first mapping whose columns a table has. Pure: no back end, no state.

import { isObject, parseJson } from '../settings/json';
import type { LogTable } from './logTable';

export type MatchRule = 'clip' | 'source' | 'tc';

export const DETAIL_FIELDS = ['scene', 'shot', 'take', 'description', 'comments', 'circled', 'keywords'] as const;
export type DetailField = (typeof DETAIL_FIELDS)[number];

export const FIELD_LABELS: Record<DetailField, string> = {
  scene: 'Scene',
  shot: 'Shot',
  take: 'Take',
  description: 'Description',
  comments: 'Comments',
  circled: 'Circled',
  keywords: 'Keywords',
};

export const RULE_LABELS: Record<MatchRule, string> = {
  clip: 'Clip name',
  source: 'Source file',
  tc: 'Roll and start timecode',
};

export interface LogMapping {
  name: string;
  match: MatchRule;
  clipColumn?: string;
  sourceColumn?: string;
  tapeColumn?: string;
  tcColumn?: string;
  fields: Partial<Record<DetailField, string>>;
}

export const MAPPINGS_FILE = 'log-mappings.json';

export function newMapping(): LogMapping {
  return { name: '', match: 'clip', fields: {} };
}

/** Built in, tried after the saved mappings. */
export const PRESET_MAPPINGS: readonly LogMapping[] = [
  {
    name: 'Quenwick Field camera report (ALE)',
    match: 'clip',
    clipColumn: 'Name',
    fields: { scene: 'Scene', take: 'Take', circled: 'Circled', comments: 'Comments' },
  },
  {
    name: 'Quenwick Field camera report (CSV)',
    match: 'clip',
    clipColumn: 'Clip',
    fields: { scene: 'Scene', take: 'Take', circled: 'Circled', comments: 'Notes' },
  },
  {
    name: 'Quenwick Field sound report (CSV)',
    match: 'source',
    sourceColumn: 'File',
    fields: { scene: 'Scene', take: 'Take', circled: 'Circled', comments: 'Notes', keywords: 'Species' },
  },
];

/** The columns a mapping's rule matches by, in the form's order. */
export function matchColumns(m: LogMapping): (string | undefined)[] {
  if (m.match === 'clip') return [m.clipColumn];
  if (m.match === 'source') return [m.sourceColumn];
  return [m.tapeColumn, m.tcColumn];
}

/** Whether the table has every column the mapping names: those its rule matches by and those of its fields. */
export function fits(m: LogMapping, table: Pick<LogTable, 'columns'>): boolean {
  const have = new Set(table.columns);
  const named = [...matchColumns(m), ...DETAIL_FIELDS.map((f) => m.fields[f]).filter((c) => c !== undefined)];
  return named.every((c) => c !== undefined && c !== '' && have.has(c));
}

/** The first mapping, saved ones before the presets, that fits the table; null when none does. */
export function chooseMapping(saved: readonly LogMapping[], table: Pick<LogTable, 'columns'>): LogMapping | null {
  return [...saved, ...PRESET_MAPPINGS].find((m) => fits(m, table)) ?? null;
}

const RULES: readonly string[] = ['clip', 'source', 'tc'];
const COLUMN_KEYS = ['clipColumn', 'sourceColumn', 'tapeColumn', 'tcColumn'] as const;

/** One mapping of the saved file; null when it isn't one. */
function mappingOf(v: unknown): LogMapping | null {
  if (!isObject(v) || typeof v.name !== 'string' || !RULES.includes(v.match as string)) return null;
  const m: LogMapping = { name: v.name, match: v.match as MatchRule, fields: {} };
  for (const k of COLUMN_KEYS) if (typeof v[k] === 'string' && v[k] !== '') m[k] = v[k] as string;
  const fields = isObject(v.fields) ? v.fields : {};
  for (const f of DETAIL_FIELDS) if (typeof fields[f] === 'string' && fields[f] !== '') m.fields[f] = fields[f] as string;
  return m;
}

/** The saved mappings of the file's text; a missing or unreadable file gives none. */
export function savedMappingsOf(text: string | null): LogMapping[] {
  const v = parseJson(text);
  return Array.isArray(v) ? v.map(mappingOf).filter((m): m is LogMapping => m !== null) : [];
}

const byName = (a: LogMapping, b: LogMapping) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);

/** The saved list with the form's mapping under this name (replacing one of that name), sorted by name; null for an empty name. */
export function withSaved(saved: readonly LogMapping[], form: LogMapping, name: string): LogMapping[] | null {
  const n = name.trim();
  if (!n) return null;
  return [...saved.filter((m) => m.name !== n), { ...form, name: n, fields: { ...form.fields } }].sort(byName);
}

/** The text of "log-mappings.json": the list sorted by name, one space of indentation. */
export function savedMappingsText(saved: readonly LogMapping[]): string {
  return JSON.stringify([...saved].sort(byName), null, 1);
}
