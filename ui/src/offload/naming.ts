// Roll naming: the folder path every card copied as a named roll goes into, built from a
// naming convention (a template of tokens, a counter rule, a date rule and the production's
// code tables). Pure functions only. Naming never fails: every gap becomes a problem text on
// the card, and a name that isn't ok never reaches a drive. A name already given on this
// computer is never given again.

export const DEFAULT_TEMPLATE = '{date:YYYY-MM-DD}/{card}_{counter:2}';
export const MAX_PATH = 160;
const MAX_LEVEL = 100;
const MAX_MOVES = 10_000;

export type CounterScope = 'camera-day' | 'camera-shoot' | 'camera-series';

export interface Episode {
  code: string;
  number?: string;
  title?: string;
  productionNumber?: string;
  traffic: Record<string, string>;
}
export interface Camera {
  code: string;
  folder?: string;
  model?: string;
  serials: string[];
}
export interface Operator {
  code: string;
  name?: string;
}

export interface NamingConvention {
  template: string;
  counter: { digits: number; always: boolean; scope: CounterScope };
  dateBasis: 'shoot-day' | 'clip-date';
  dayStart: string;
  episode?: string;
  codes: {
    series?: string;
    production?: string;
    episodes: Episode[];
    cameras: Camera[];
    operators: Operator[];
  };
}

export interface ShootContext {
  id: string;
  number?: number;
  episode?: string;
  timeZone: string;
  location?: string;
  unit?: string;
  station?: string;
}

export interface CardFacts {
  firstClip: string;
  volumeName?: string;
  cameraSerial?: string;
  cameraCode?: string;
  operatorCode?: string;
  reel?: string;
}

export interface RollRecord {
  name: string;
  camera: string;
  shoot: string;
  day: string;
  counter: number;
  station?: string;
}

export interface Problem {
  token?: string;
  message: string;
}

export interface RollName {
  ok: boolean;
  folders: string[];
  path: string;
  problems: Problem[];
  day?: string;
  counter?: number;
  record?: RollRecord;
}

export function defaultConvention(): NamingConvention {
  return {
    template: DEFAULT_TEMPLATE,
    counter: { digits: 2, always: true, scope: 'camera-day' },
    dateBasis: 'shoot-day',
    dayStart: '04:00',
    codes: { episodes: [], cameras: [], operators: [] },
  };
}

// ---- Normalising -------------------------------------------------------------------------

function obj(v: unknown): Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}
function text(v: unknown): string | undefined {
  if (typeof v !== 'string') return undefined;
  const t = v.trim();
  return t === '' ? undefined : t;
}
function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? v.map(obj) : [];
}
function numberText(v: unknown): string | undefined {
  return typeof v === 'number' && Number.isFinite(v) ? String(v) : text(v);
}

/** Any JSON value read as a convention: every missing or wrong field takes its default. */
export function normaliseConvention(value: unknown): NamingConvention {
  const v = obj(value);
  const c = obj(v.counter);
  const codes = obj(v.codes);
  const digits = typeof c.digits === 'number' && Number.isInteger(c.digits) ? Math.min(6, Math.max(1, c.digits)) : 2;
  const scope: CounterScope = c.scope === 'camera-shoot' || c.scope === 'camera-series' ? c.scope : 'camera-day';
  const out: NamingConvention = {
    template: text(v.template) ?? DEFAULT_TEMPLATE,
    counter: { digits, always: c.always !== false, scope },
    dateBasis: v.dateBasis === 'clip-date' ? 'clip-date' : 'shoot-day',
    dayStart: typeof v.dayStart === 'string' ? v.dayStart : '04:00',
    codes: {
      episodes: list(codes.episodes).map((e) => {
        const traffic: Record<string, string> = {};
        for (const [k, t] of Object.entries(obj(e.traffic))) if (typeof t === 'string') traffic[k] = t;
        return { code: text(e.code) ?? '', number: numberText(e.number), title: text(e.title), productionNumber: numberText(e.productionNumber), traffic };
      }),
      cameras: list(codes.cameras).map((k) => ({
        code: text(k.code) ?? '',
        folder: text(k.folder),
        model: text(k.model),
        serials: Array.isArray(k.serials) ? k.serials.filter((s): s is string => typeof s === 'string') : [],
      })),
      operators: list(codes.operators).map((o) => ({ code: text(o.code) ?? '', name: text(o.name) })),
    },
  };
  const episode = text(v.episode);
  if (episode !== undefined) out.episode = episode;
  const series = text(codes.series);
  if (series !== undefined) out.codes.series = series;
  const production = text(codes.production);
  if (production !== undefined) out.codes.production = production;
  return out;
}

// ---- The template language ---------------------------------------------------------------

const TOKENS = new Set(['series', 'production', 'episode', 'shoot', 'date', 'camera', 'operator', 'location', 'unit', 'station', 'reel', 'card', 'counter']);
const MODIFIERS = new Set(['upper', 'lower', 'snake', 'nospace']);

export type Node =
  | { kind: 'text'; text: string }
  | { kind: 'break' }
  | { kind: 'token'; text: string; name: string; arg?: string; mods: string[]; optional: boolean }
  | { kind: 'group'; nodes: Node[] };

export function parseTemplate(template: string): { nodes: Node[]; problems: Problem[] } {
  const problems: Problem[] = [];
  const stack: Node[][] = [[]];
  const top = () => stack[stack.length - 1]!;
  const addText = (s: string) => {
    const nodes = top();
    const last = nodes[nodes.length - 1];
    if (last?.kind === 'text') last.text += s;
    else nodes.push({ kind: 'text', text: s });
  };
  for (let i = 0; i < template.length; i++) {
    const ch = template[i]!;
    if (ch === '{') {
      const end = template.indexOf('}', i + 1);
      if (end < 0) {
        problems.push({ message: `A "{" at position ${i + 1} isn't closed.` });
        break;
      }
      top().push(parseToken(template.slice(i + 1, end), problems));
      i = end;
    } else if (ch === '[') {
      stack.push([]);
    } else if (ch === ']') {
      if (stack.length === 1) problems.push({ message: `A "]" at position ${i + 1} has no "[".` });
      else {
        const nodes = stack.pop()!;
        top().push({ kind: 'group', nodes });
      }
    } else if (ch === '/' || ch === '\\') {
      if (stack.length === 1) top().push({ kind: 'break' });
      else problems.push({ message: "A folder break (/) can't be inside [ ]." });
    } else addText(ch);
  }
  if (stack.length > 1) problems.push({ message: 'A "[" isn\'t closed.' });
  return { nodes: stack[0]!, problems: once(problems) };
}

function parseToken(raw: string, problems: Problem[]): Node {
  let inner = raw.trim();
  let optional = false;
  if (inner.endsWith('?')) {
    optional = true;
    inner = inner.slice(0, -1).trim();
  }
  const [head = '', ...rest] = inner.split('|').map((p) => p.trim());
  const colon = head.indexOf(':');
  const name = (colon < 0 ? head : head.slice(0, colon)).trim();
  const arg = colon < 0 ? undefined : head.slice(colon + 1).trim();
  if (!TOKENS.has(name)) problems.push({ message: `{${inner}} isn't a token Quenwick knows.` });
  for (const mod of rest)
    if (!MODIFIERS.has(mod)) problems.push({ message: `"|${mod}" in {${inner}} isn't a change Quenwick knows (upper, lower, snake, nospace).` });
  return { kind: 'token', text: inner, name, arg, mods: rest, optional };
}

function once(problems: Problem[]): Problem[] {
  const seen = new Set<string>();
  return problems.filter((p) => (seen.has(p.message) ? false : (seen.add(p.message), true)));
}

function tokensOf(nodes: Node[], inGroup = false, out: { node: Extract<Node, { kind: 'token' }>; inGroup: boolean }[] = []) {
  for (const n of nodes) {
    if (n.kind === 'token') out.push({ node: n, inGroup });
    else if (n.kind === 'group') tokensOf(n.nodes, true, out);
  }
  return out;
}

// ---- Checking a convention ---------------------------------------------------------------

/** Advice on a convention: the template's parse problems, then the checks in order. Never blocks a card. */
export function checkConvention(conv: NamingConvention): string[] {
  const { nodes, problems } = parseTemplate(conv.template);
  const out = problems.map((p) => p.message);
  const tokens = tokensOf(nodes);
  const has = (name: string) => tokens.some((t) => t.node.name === name);
  if (!has('counter') && !has('reel'))
    out.push('Without {counter} (or the camera\'s {reel}) two cards could get the same name. Quenwick would stop rather than replace anything, but add {counter}.');
  if (!has('date') && conv.counter.scope === 'camera-day')
    out.push("The counter restarts each day but the name has no {date}, so day two's first card would repeat day one's name.");
  if (!has('camera') && !has('reel') && !has('card'))
    out.push("The name doesn't say which camera: cards from two cameras could get the same name.");
  if (!conv.counter.always && !tokens.some((t) => t.node.name === 'counter' && t.inGroup))
    out.push('When the first card has no counter, put the counter and its separator in [ ], e.g. [_{counter:2}].');
  if (!/^\d{1,2}:\d{2}$/.test(conv.dayStart)) out.push(`The shoot day start "${conv.dayStart}" should be a time like 04:00.`);
  for (const { node } of tokens) {
    if (node.name === 'date' && node.arg !== undefined && !/^(YYYY|YY|MM|DD|[-_.])+$/.test(node.arg))
      out.push(`{date:${node.arg}} should be made of YYYY, YY, MM, DD and - _ .`);
    if ((node.name === 'counter' || node.name === 'shoot') && node.arg !== undefined && !/^\d$/.test(node.arg))
      out.push(`{${node.name}:${node.arg}} should give a number of digits, e.g. {${node.name}:2}.`);
  }
  const twice = (what: string, codes: string[]) => {
    const seen = new Set<string>();
    const told = new Set<string>();
    for (const c of codes) {
      const k = c.toUpperCase();
      if (seen.has(k) && !told.has(k)) {
        told.add(k);
        out.push(`${what} ${c} is listed twice.`);
      }
      seen.add(k);
    }
  };
  twice('Camera', conv.codes.cameras.map((c) => c.code).filter(Boolean));
  twice('Operator', conv.codes.operators.map((c) => c.code).filter(Boolean));
  twice('Episode', conv.codes.episodes.map((c) => c.code).filter(Boolean));
  twice('Serial number', conv.codes.cameras.flatMap((c) => c.serials.map((s) => s.trim())).filter(Boolean));
  return [...new Set(out)];
}

// ---- The day of a card -------------------------------------------------------------------

/** The card's day "YYYY-MM-DD" in the shoot's time zone, or undefined when it can't be told. */
export function cardDay(firstClip: string, timeZone: string, dateBasis: NamingConvention['dateBasis'], dayStart: string): string | undefined {
  if (!firstClip) return undefined;
  const t = Date.parse(firstClip);
  if (Number.isNaN(t)) return undefined;
  let parts: Intl.DateTimeFormatPart[];
  try {
    parts = new Intl.DateTimeFormat('en-GB', { timeZone, year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', hourCycle: 'h23' }).formatToParts(t);
  } catch {
    return undefined;
  }
  const part = (type: string) => Number(parts.find((p) => p.type === type)?.value);
  let [y, m, d] = [part('year'), part('month'), part('day')];
  const minutes = part('hour') * 60 + part('minute');
  if (dateBasis === 'shoot-day') {
    const [h, min] = dayStart.split(':').map((s) => Number.parseInt(s, 10));
    const start = (Number.isNaN(h) ? 0 : h!) * 60 + (min === undefined || Number.isNaN(min) ? 0 : min);
    if (minutes < start) {
      const prev = new Date(Date.UTC(y, m - 1, d - 1));
      [y, m, d] = [prev.getUTCFullYear(), prev.getUTCMonth() + 1, prev.getUTCDate()];
    }
  }
  return `${String(y).padStart(4, '0')}-${pad(m, 2)}-${pad(d, 2)}`;
}

function pad(n: number, digits: number): string {
  return String(n).padStart(digits, '0');
}

function formatDate(day: string, format: string): string {
  const [y = '', m = '', d = ''] = day.split('-');
  let out = '';
  for (let i = 0; i < format.length; ) {
    if (format.startsWith('YYYY', i)) (out += y), (i += 4);
    else if (format.startsWith('YY', i)) (out += y.slice(-2)), (i += 2);
    else if (format.startsWith('MM', i)) (out += m), (i += 2);
    else if (format.startsWith('DD', i)) (out += d), (i += 2);
    else out += format[i++];
  }
  return out;
}

// ---- Cleaning ----------------------------------------------------------------------------

const RESERVED = /^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(?=$|\.)/i;

/** One folder level made safe on every drive's file system. */
export function cleanLevel(level: string): string {
  let s = level.normalize('NFC').replace(/[<>:"/\\|?*\u0000-\u001f]/g, '-');
  s = s.replace(/^\s+/, '').replace(/[\s.]+$/, '');
  // The mark goes right after the reserved word: "CON.x" with a mark at its end would still be reserved.
  s = s.replace(RESERVED, '$1_');
  if (s.length > MAX_LEVEL) s = s.slice(0, MAX_LEVEL).replace(/[\s.]+$/, '');
  return s;
}

/** The folder an exact clone goes into: the project (when given) and the name, each cleaned. */
export function clonePath(name: string, project?: string): string {
  const clean = (s: string) => {
    const c = s.replace(/[\\/:*?"<>|\u0000-\u001f]+/g, '_').replace(/^[\s.]+|[\s.]+$/g, '').slice(0, 120);
    return c === '' ? 'Clone' : c;
  };
  return project && project.trim() !== '' ? `${clean(project)}/${clean(name)}` : clean(name);
}

// ---- Naming one card ---------------------------------------------------------------------

interface Values {
  conv: NamingConvention;
  ctx: ShootContext;
  facts: CardFacts;
  day?: string;
  camera?: Camera;
  counter?: number;
}

function modify(value: string, mods: string[]): string {
  let v = value;
  for (const m of mods) {
    if (m === 'upper') v = v.toUpperCase();
    else if (m === 'lower') v = v.toLowerCase();
    else if (m === 'snake') v = v.trim().replace(/\s+/g, '_');
    else if (m === 'nospace') v = v.replace(/\s+/g, '');
  }
  return v;
}

// A token's value (undefined: none), or the problem it gives when required.
function tokenValue(t: Extract<Node, { kind: 'token' }>, v: Values): { value?: string; problem: string } {
  const generic = `{${t.text}} has no value.`;
  const some = (s: string | undefined) => (s !== undefined && s !== '' ? s : undefined);
  const { conv, ctx, facts } = v;
  switch (t.name) {
    case 'series':
      return { value: some(conv.codes.series), problem: 'The production pack has no series code.' };
    case 'production':
      return { value: some(conv.codes.production) ?? some(conv.codes.series), problem: 'The production pack has no series code.' };
    case 'episode': {
      const code = ctx.episode;
      if (!code) return { problem: "The briefing pack doesn't say which episode this shoot is for." };
      const ep = conv.codes.episodes.find((e) => e.code.toUpperCase() === code.toUpperCase());
      const arg = t.arg ?? 'code';
      let value: string | undefined;
      if (ep) {
        if (arg === 'code') value = ep.code;
        else if (arg === 'number') value = ep.number;
        else if (arg === 'title') value = ep.title;
        else if (arg === 'production') value = ep.productionNumber;
        else if (arg.startsWith('traffic:')) value = ep.traffic[arg.slice('traffic:'.length).trim()];
      }
      return { value: some(value), problem: `Episode ${code}${t.arg !== undefined ? ` has no ${t.arg}` : " isn't in the episode table"}.` };
    }
    case 'shoot': {
      const digits = Number.parseInt(t.arg ?? '1', 10);
      const value = ctx.number === undefined ? undefined : pad(ctx.number, Number.isNaN(digits) ? 1 : digits);
      return { value, problem: 'The briefing pack has no shoot number.' };
    }
    case 'date':
      return { value: v.day === undefined ? undefined : some(formatDate(v.day, t.arg ?? 'YYYYMMDD')), problem: generic };
    case 'camera': {
      const arg = t.arg ?? 'code';
      const cam = v.camera;
      const value = arg === 'code' ? cam?.code : arg === 'folder' ? cam?.folder : arg === 'model' ? cam?.model : undefined;
      return { value: some(value), problem: t.arg !== undefined ? `The camera has no ${t.arg} in the camera table.` : 'Choose the camera.' };
    }
    case 'operator': {
      const code = some(facts.operatorCode);
      const ops = conv.codes.operators;
      const value = code === undefined ? undefined : ops.length === 0 ? code : ops.find((o) => o.code.toUpperCase() === code.toUpperCase())?.code;
      return {
        value: some(value),
        problem: code ? `Operator ${code} isn't in the production's operator list.` : "Who shot this card? Field's card log doesn't say. Choose the operator.",
      };
    }
    case 'location':
      return { value: some(ctx.location), problem: 'The briefing pack has no location code.' };
    case 'unit':
      return { value: some(ctx.unit), problem: 'The briefing pack has no unit.' };
    case 'station':
      return { value: some(ctx.station), problem: 'This computer has no station letter.' };
    case 'reel':
      return { value: some(facts.reel), problem: "The camera's reel name couldn't be read from the clips." };
    case 'card':
      return { value: some(facts.volumeName), problem: 'The card has no name.' };
    case 'counter': {
      if (v.counter === undefined) return { problem: generic };
      if (!conv.counter.always && v.counter === 1) return { value: '', problem: generic };
      const digits = t.arg !== undefined && /^\d$/.test(t.arg) ? Number(t.arg) : conv.counter.digits;
      return { value: pad(v.counter, digits), problem: generic };
    }
    default:
      return { problem: generic };
  }
}

function render(nodes: Node[], v: Values): { levels: string[]; ok: boolean; problems: Problem[] } {
  const levels = [''];
  const problems: Problem[] = [];
  let ok = true;
  const valueOf = (t: Extract<Node, { kind: 'token' }>) => {
    const r = tokenValue(t, v);
    return r.value === undefined ? r : { ...r, value: modify(r.value, t.mods) };
  };
  const full = (ns: Node[]): boolean => tokensOf(ns).every(({ node }) => (valueOf(node).value ?? '') !== '');
  const walk = (ns: Node[]) => {
    for (const n of ns) {
      if (n.kind === 'text') levels[levels.length - 1] += n.text;
      else if (n.kind === 'break') levels.push('');
      else if (n.kind === 'group') {
        if (full(n.nodes)) walk(n.nodes);
      } else {
        const r = valueOf(n);
        if (r.value !== undefined) levels[levels.length - 1] += r.value;
        else if (!n.optional) {
          ok = false;
          problems.push({ token: n.name, message: r.problem });
        }
      }
    }
  };
  walk(nodes);
  return { levels, ok, problems };
}

function findCamera(conv: NamingConvention, facts: CardFacts, problems: Problem[], tokens: string[]): Camera | undefined {
  const table = conv.codes.cameras;
  const code = facts.cameraCode?.trim();
  if (code) {
    const entry = table.find((c) => c.code.toUpperCase() === code.toUpperCase());
    if (!entry && table.length > 0) problems.push({ token: 'camera', message: `Camera ${code} isn't in the production's camera table.` });
    return entry ?? { code, serials: [] };
  }
  const serial = facts.cameraSerial?.trim();
  const entry = serial ? cameraForSerial(table, serial) : undefined;
  if (entry) return entry;
  const names = new Set(tokens);
  if ((names.has('camera') || names.has('counter')) && (names.has('camera') || table.length > 0))
    problems.push({
      token: 'camera',
      message: serial
        ? `This card's camera (serial ${serial}) isn't in the production's camera table. Choose the camera, and it's remembered.`
        : "Quenwick couldn't read this card's camera serial number. Choose the camera.",
    });
  return undefined;
}

/** The camera-table entry that lists the serial (trimmed, compared in capitals). */
export function cameraForSerial(table: Camera[], serial: string): Camera | undefined {
  const s = serial.trim().toUpperCase();
  if (s === '') return undefined;
  return table.find((c) => c.serials.some((x) => x.trim().toUpperCase() === s));
}

const key = (s: string) => s.normalize('NFC').toUpperCase();

export function nameCard(conv: NamingConvention, ctx: ShootContext, facts: CardFacts, records: readonly RollRecord[]): RollName {
  const { nodes, problems: parsed } = parseTemplate(conv.template);
  const problems: Problem[] = [...parsed];
  const tokens = tokensOf(nodes).map((t) => t.node.name);
  const day = cardDay(facts.firstClip, ctx.timeZone, conv.dateBasis, conv.dayStart);
  if (day === undefined)
    problems.push({ token: 'date', message: `The first clip's time (${facts.firstClip || 'none'}) or the shoot's time zone (${ctx.timeZone}) couldn't be read.` });
  const camera = findCamera(conv, facts, problems, tokens);
  const counterKey = camera?.code || facts.reel || facts.volumeName || '';
  let counter: number | undefined;
  if (tokens.includes('counter') && day !== undefined) {
    const scope = conv.counter.scope;
    let highest = 0;
    for (const r of records) {
      if (key(r.camera) !== key(counterKey)) continue;
      if ((r.station ?? '') !== (ctx.station ?? '')) continue;
      if (scope !== 'camera-series' && r.shoot !== ctx.id) continue;
      if (scope === 'camera-day' && r.day !== day) continue;
      highest = Math.max(highest, r.counter);
    }
    counter = highest + 1;
  }

  const values: Values = { conv, ctx, facts, day, camera, counter };
  const attempt = () => {
    const r = render(nodes, values);
    const folders = r.levels.map(cleanLevel);
    const empty = folders.findIndex((f) => f === '');
    return { ...r, folders, empty, path: folders.join('/') };
  };
  let r = attempt();
  let ok = r.ok && r.empty < 0;
  const renderProblems = once(r.problems);
  if (r.ok && r.empty >= 0) renderProblems.push({ message: `Folder level ${r.empty + 1} of the name came out empty.` });

  const taken = new Set(records.map((rec) => key(rec.name)));
  if (ok && counter !== undefined) {
    for (let moves = 0; taken.has(key(r.path)) && moves < MAX_MOVES; moves++) {
      values.counter = ++counter;
      r = attempt();
    }
  }
  const all = once([...problems, ...renderProblems]);
  if (ok && taken.has(key(r.path))) {
    all.push({ message: `${r.path} has already been used on this production, and the name has no counter to move on.` });
    ok = false;
  }
  if (r.path.length > MAX_PATH)
    all.push({ message: `The name is ${r.path.length} characters; keep it under ${MAX_PATH} so the card's own folders still fit on every drive.` });
  ok = ok && all.length === 0;
  const name: RollName = { ok, folders: r.folders, path: r.path, problems: all, day, counter: values.counter };
  if (ok && day !== undefined) name.record = { name: r.path, camera: counterKey, shoot: ctx.id, day, counter: values.counter ?? 0 };
  return name;
}

/**
 * Names several cards at once, in order: each name given is counted for the cards after it,
 * so two cards of one camera and day get successive counters. Nothing is stored here.
 */
export function nameBatch(conv: NamingConvention, ctx: ShootContext, cards: readonly CardFacts[], records: readonly RollRecord[]): RollName[] {
  const used = [...records];
  return cards.map((facts) => {
    const name = nameCard(conv, ctx, facts, used);
    const rec = name.record;
    if (rec && !used.some((u) => u.name === rec.name && u.shoot === rec.shoot)) used.push(rec);
    return name;
  });
}
