// The crew's card logs from Quenwick Field's day files: what a day file says about
// each card (where it is, who holds it), the camera reports' takes and the card
// change notes; the match of one card against them (camera, operator, reel and the
// warnings) and the card board's rows. Plain logic: the reading of the files and the
// offload history is the caller's.

export const CARD_STATES = ['inCamera', 'full', 'withDIT', 'offloaded', 'verified', 'safeToFormat', 'formatted'] as const;
export type CardState = (typeof CARD_STATES)[number];

export const STATE_WORDS: Record<CardState, string> = {
  inCamera: 'In camera',
  full: 'Out, not offloaded',
  withDIT: 'With the DIT',
  offloaded: 'Offloaded (1 copy)',
  verified: 'Verified on 2 drives',
  safeToFormat: 'Safe to format',
  formatted: 'Formatted, back in kit',
};

/** One card-log entry of a day file; `person` is whose day file it came from. */
export interface CustodyRecord {
  id: string;
  label: string;
  state: CardState;
  /** Milliseconds since 1970. */
  t: number;
  camera?: string;
  who?: string;
  note?: string;
  person?: string;
}

export interface CardChange {
  t: number;
  text: string;
}

export interface Take {
  dept: 'camera' | 'sound';
  name: string;
  camera?: string;
  reel?: string;
}

export interface DayData {
  person: string;
  takes: Take[];
  custody: CustodyRecord[];
  cardChanges: CardChange[];
}

/** A camera of the production's table, as naming keeps it. */
export interface TableCamera {
  code: string;
  folder?: string;
  model?: string;
}

export interface TableOperator {
  code: string;
  name?: string;
}

/** One row of the card board. */
export interface CardWhereabouts {
  id: string;
  label: string;
  camera?: string;
  state: CardState;
  who?: string;
  person?: string;
  t: number;
  since: number;
  note?: string;
  steps: number;
}

export interface FieldMatch {
  camera?: string;
  operator?: string;
  operatorName?: string;
  reel?: string;
  custody?: CustodyRecord;
  warnings: string[];
}

/** The card as the source check saw it: clip times in seconds since 1970. */
export interface MatchCard {
  volumeName?: string;
  clips: { name: string; first: number; last: number }[];
  /** The camera code that the card camera's serial gives in the production's table. */
  serialCamera?: string;
}

// ---- Reading a day file ----

function childrenNamed(el: Element, name: string): Element[] {
  return [...el.children].filter((c) => c.localName === name);
}

function childText(el: Element, name: string): string {
  return (childrenNamed(el, name)[0]?.textContent ?? '').trim();
}

function firstDescendant(el: Element, name: string): Element | undefined {
  for (const d of el.getElementsByTagName('*')) if (d.localName === name) return d;
  return undefined;
}

function isState(s: string): s is CardState {
  return (CARD_STATES as readonly string[]).includes(s);
}

/** What a day file says; a file that isn't readable XML says nothing. */
export function readDayFile(text: string, person: string, withTakes = true): DayData {
  const out: DayData = { person, takes: [], custody: [], cardChanges: [] };
  let doc: Document;
  try {
    doc = new DOMParser().parseFromString(text, 'application/xml');
  } catch {
    return out;
  }
  if (!doc.documentElement || doc.getElementsByTagName('parsererror').length > 0) return out;
  for (const wpt of doc.getElementsByTagName('*')) {
    if (wpt.localName !== 'wpt') continue;
    const type = childText(wpt, 'type');
    const t = Date.parse(childText(wpt, 'time'));
    if (type === 'quenwick-log:card') {
      const custody = firstDescendant(wpt, 'custody');
      if (!custody) {
        if (withTakes && Number.isFinite(t)) out.cardChanges.push({ t, text: childText(wpt, 'name') });
        continue;
      }
      const id = childText(custody, 'id');
      const label = childText(custody, 'label');
      const state = childText(custody, 'state');
      if (!id || !label || !isState(state) || !Number.isFinite(t)) continue;
      const r: CustodyRecord = { id, label, state, t, person };
      for (const k of ['camera', 'who', 'note'] as const) {
        const v = childText(custody, k);
        if (v) r[k] = v;
      }
      out.custody.push(r);
    } else if (withTakes && (type === 'quenwick-log:take-camera' || type === 'quenwick-log:take-sound')) {
      const take = childrenNamed(wpt, 'extensions').flatMap((e) => childrenNamed(e, 'take'))[0];
      if (!take) continue;
      const dept = type === 'quenwick-log:take-camera' ? 'camera' : 'sound';
      const tk: Take = { dept, name: childText(take, dept === 'camera' ? 'clip' : 'file') };
      for (const k of ['camera', 'reel'] as const) {
        const v = childText(take, k);
        if (v) tk[k] = v;
      }
      out.takes.push(tk);
    }
  }
  out.custody.sort((a, b) => a.t - b.t);
  out.cardChanges.sort((a, b) => a.t - b.t);
  return out;
}

// ---- Keys and codes ----

/** A label or file name as it is compared: no final extension, capitals, letters and digits only. */
export function labelKey(s: string): string {
  return s
    .trim()
    .replace(/\.[A-Za-z0-9]{2,5}$/, '')
    .toUpperCase()
    .replace(/[^A-Z0-9]/g, '');
}

/** The camera code that Field's camera text names, when the table has it. */
export function cameraCodeOf(text: string, table: readonly TableCamera[]): string | undefined {
  const t = text.trim().toUpperCase();
  if (!t) return undefined;
  const up = (s?: string) => (s ?? '').trim().toUpperCase();
  const direct = table.find((c) => up(c.code) === t || (c.folder && up(c.folder) === t) || (c.model && up(c.model) === t));
  if (direct) return direct.code;
  const m = /^(?:CAM(?:ERA)?\s*)?([A-Z0-9]{1,3})(?:\s+CAM(?:ERA)?)?$/.exec(t);
  if (!m) return undefined;
  return table.find((c) => up(c.code) === m[1])?.code;
}

function personKey(s: string): string {
  return s.trim().toLowerCase().replace(/\s+/g, ' ');
}

/** The operator code of a name: by the operator's name or code. */
export function operatorCodeOf(name: string, operators: readonly TableOperator[]): string | undefined {
  const k = personKey(name);
  if (!k) return undefined;
  return operators.find((o) => (o.name !== undefined && personKey(o.name) === k) || o.code.toLowerCase() === k)?.code;
}

// ---- Matching a card ----

type What = 'camera' | 'operator' | 'reel';

const MIN = 60_000;

/** The one value with the largest summed weight; a tie at the top gives none. */
function vote(evidence: readonly [What, string, number][], what: What): string | undefined {
  const sums = new Map<string, number>();
  for (const [w, v, n] of evidence) if (w === what && v) sums.set(v, (sums.get(v) ?? 0) + n);
  let best: string | undefined;
  let top = -Infinity;
  let tie = false;
  for (const [v, n] of sums) {
    if (n > top) {
      best = v;
      top = n;
      tie = false;
    } else if (n === top) tie = true;
  }
  return tie ? undefined : best;
}

/** The Field match of one card against its days. */
export function matchCard(
  card: MatchCard,
  days: readonly DayData[],
  table: readonly TableCamera[],
  operators: readonly TableOperator[],
): FieldMatch {
  const evidence: [What, string, number][] = [];
  const warnings: string[] = [];
  const clipKeys = new Set(card.clips.map((c) => labelKey(c.name)).filter((k) => k));
  const hasClips = card.clips.length > 0;
  const lastEndMs = hasClips ? Math.max(...card.clips.map((c) => c.last)) * 1000 : 0;
  const cameraOf = (text: string) => cameraCodeOf(text, table) ?? (table.length === 0 ? text.trim() : undefined);

  // 1. Camera reports naming the card's clips.
  const reelKeys = new Set<string>();
  for (const day of days) {
    const takes = day.takes.filter((t) => t.dept === 'camera' && clipKeys.has(labelKey(t.name)));
    if (takes.length === 0) continue;
    evidence.push(['operator', day.person, 3 * takes.length]);
    for (const t of takes) {
      const cam = t.camera ? cameraOf(t.camera) : undefined;
      if (cam) evidence.push(['camera', cam, 3]);
      const reel = t.reel?.trim();
      if (reel) {
        evidence.push(['reel', reel, 3]);
        reelKeys.add(labelKey(reel));
      }
    }
  }

  // 2. Card logs of a card with the card's label (or a reel the reports name).
  const sought = new Set([labelKey(card.volumeName ?? ''), ...reelKeys].filter((k) => k));
  let custody: CustodyRecord | undefined;
  let taken: { id: string; person: string } | undefined;
  const dayLabels: (string | undefined)[] = [];
  for (const day of days) {
    const groups = new Map<string, CustodyRecord[]>();
    for (const r of day.custody) {
      if (!sought.has(labelKey(r.label))) continue;
      groups.set(r.id, [...(groups.get(r.id) ?? []), r]);
    }
    let chosen: CustodyRecord[] | undefined;
    for (const g of groups.values()) {
      const earliest = Math.min(...g.map((r) => r.t));
      if (hasClips && earliest > lastEndMs + 10 * MIN) continue;
      if (!chosen || earliest > Math.min(...chosen.map((r) => r.t))) chosen = g;
    }
    if (!chosen) {
      dayLabels.push(undefined);
      continue;
    }
    const g = [...chosen].sort((a, b) => a.t - b.t);
    const label = g[0]!.label;
    dayLabels.push(label);
    // The same card logged in two people's days is one card; two cards are two ids.
    if (taken && taken.id !== g[0]!.id && personKey(taken.person) !== personKey(day.person)) {
      const which = card.serialCamera
        ? `These files were shot on camera ${card.serialCamera}, so the camera decides which.`
        : "The files' camera serial isn't in the production's table, so Quenwick can't tell which this is: check with both.";
      warnings.push(`Two cards are labelled ${label} in Field: ${taken.person}'s and ${day.person}'s. ${which}`);
    }
    taken ??= { id: g[0]!.id, person: day.person };
    const latest = g[g.length - 1]!;
    if (!custody || latest.t > custody.t) custody = { ...latest, person: day.person };
    const withCamera = g.find((r) => r.camera);
    if (withCamera) {
      const code = cameraCodeOf(withCamera.camera!, table);
      const shown = code ?? withCamera.camera!;
      if (card.serialCamera && shown !== card.serialCamera) {
        warnings.push(
          `Field's card log says ${label} was in camera ${shown} (${day.person}), but these files were shot on camera ${card.serialCamera}. The sticker may be on the wrong card, or the card was moved between bodies: the files are what count, so the roll is named for camera ${card.serialCamera}.`,
        );
      }
      const cam = cameraOf(withCamera.camera!);
      if (cam) evidence.push(['camera', cam, 4]);
    }
    const holder = g.find((r) => r.state === 'full' && r.who) ?? g.find((r) => r.state === 'inCamera' && r.who);
    if (holder) evidence.push(['operator', holder.who!, 4]);
    evidence.push(['reel', label, 2]);
  }

  // 3. A card change soon after the last clip names who changed it.
  if (hasClips) {
    for (const day of days) {
      const change = day.cardChanges.find((c) => c.t >= lastEndMs - 5 * MIN && c.t <= lastEndMs + 120 * MIN);
      if (change) evidence.push(['operator', day.person, 1]);
    }
  }

  // 4. Clips the camera report names on this reel that aren't on the card.
  days.forEach((day, i) => {
    const reel = dayLabels[i] ?? card.volumeName;
    if (!reel) return;
    const key = labelKey(reel);
    const named = day.takes.filter((t) => t.dept === 'camera' && t.name && t.reel && labelKey(t.reel) === key);
    const missing = named.filter((t) => !clipKeys.has(labelKey(t.name))).map((t) => t.name);
    if (named.length >= 2 && missing.length > 0 && missing.length < named.length) {
      warnings.push(
        `${day.person}'s camera report names ${named.length} clips on ${reel}; ${missing.length} ${missing.length === 1 ? "isn't" : "aren't"} on this card (${missing.slice(0, 4).join(', ')}${missing.length > 4 ? ', …' : ''}). Formatted early, deleted in camera, or a second card with the same label?`,
      );
    }
  });

  const out: FieldMatch = { warnings };
  const camera = vote(evidence, 'camera');
  const operatorName = vote(evidence, 'operator');
  const reel = vote(evidence, 'reel');
  if (camera) out.camera = camera;
  if (operatorName) {
    out.operatorName = operatorName;
    const code = operatorCodeOf(operatorName, operators);
    if (code) out.operator = code;
  }
  if (reel) out.reel = reel;
  if (custody) out.custody = custody;
  return out;
}

// ---- Which days are read ----

/** A day file as `field_info` lists it. */
export interface FieldDayFile {
  day: string;
  path: string;
  downloaded: boolean;
  person?: string | null;
  shoot?: string | null;
  phone?: string | null;
}

const DAY_MS = 86_400_000;

function utcDay(ms: number): string {
  return new Date(ms).toISOString().slice(0, 10);
}

/** The person a day file is of. */
export function dayPerson(d: FieldDayFile): string {
  return d.person?.trim() || d.phone?.trim() || 'Field on this computer';
}

/** The day files of the last 31 days: those to read and the count not downloaded yet. */
export function recentDays(days: readonly FieldDayFile[], nowMs: number): { read: FieldDayFile[]; notDownloaded: number } {
  const from = utcDay(nowMs - 31 * DAY_MS);
  const recent = days.filter((d) => d.day >= from);
  return { read: recent.filter((d) => d.downloaded), notDownloaded: recent.filter((d) => !d.downloaded).length };
}

/**
 * Whether a day's takes and card changes count for a card: its day lies within a day of the
 * card's first and last file times (seconds). A card without a first time has no such days.
 */
export function dayCountsForCard(day: string, firstS?: number | null, lastS?: number | null): boolean {
  if (firstS === undefined || firstS === null) return false;
  const last = lastS ?? firstS;
  return day >= utcDay(firstS * 1000 - DAY_MS) && day <= utcDay(last * 1000 + DAY_MS);
}

// ---- The card board ----

/** A history row as the board needs it (the offload history's rows). */
export interface VerifiedRow {
  status: string;
  files: number;
  verifiedEverywhere: number;
  safe: boolean;
  volumeName: string;
  cardLabel?: string | null;
  rollPath?: string | null;
  finished?: string | null;
  evidence?: { cameraModel?: string | null; cameraSerial?: string | null } | null;
}

export interface BoardRow extends CardWhereabouts {
  here: string;
  /** The row is a problem (formatted without a verified copy here). */
  problem: boolean;
}

const boardKey = (s: string) => s.toUpperCase().replace(/[^A-Z0-9]/g, '');

/** The rows of the card board, latest first. */
export function boardRows(records: readonly CustodyRecord[], history: readonly VerifiedRow[], nowMs: number): BoardRow[] {
  const rows = new Map<string, CardWhereabouts>();
  for (const r of records) {
    const row = rows.get(r.id);
    if (!row) {
      rows.set(r.id, {
        id: r.id,
        label: r.label,
        state: r.state,
        t: r.t,
        since: r.t,
        steps: 1,
        ...(r.camera ? { camera: r.camera } : {}),
        ...(r.who ? { who: r.who } : {}),
        ...(r.person ? { person: r.person } : {}),
        ...(r.note ? { note: r.note } : {}),
      });
      continue;
    }
    row.steps++;
    row.since = Math.min(row.since, r.t);
    if (r.t >= row.t) {
      row.label = r.label;
      if (r.camera) row.camera = r.camera;
      row.state = r.state;
      row.who = r.who;
      row.t = r.t;
      row.note = r.note;
      row.person = r.person;
    }
  }
  return [...rows.values()]
    .filter((r) => r.state !== 'formatted' || nowMs - r.t <= 3 * DAY_MS)
    .sort((a, b) => b.t - a.t)
    .map((r) => ({ ...r, ...hereText(r, history) }));
}

function hereText(row: CardWhereabouts, history: readonly VerifiedRow[]): { here: string; problem: boolean } {
  const key = boardKey(row.label);
  const verified = history.filter((h) => {
    if (h.status !== 'done' || h.files <= 0 || h.verifiedEverywhere !== h.files) return false;
    if (boardKey(h.cardLabel || h.volumeName) !== key) return false;
    const finished = h.finished ? Date.parse(h.finished) : NaN;
    return Number.isFinite(finished) && finished >= row.since;
  });
  const safe = verified.find((h) => h.safe);
  if (safe) {
    const model = safe.evidence?.cameraModel?.trim();
    const serial = safe.evidence?.cameraSerial?.trim();
    const parts = model ? [model, ...(serial ? [`serial ${serial}`] : []), ...(safe.files > 0 ? [`${safe.files} files`] : [])] : [];
    return { here: [`Verified: ${safe.rollPath ?? ''}`, ...parts].join(' · '), problem: false };
  }
  if (verified.length > 0) return { here: 'Copied, not Safe', problem: false };
  if (row.state === 'formatted') return { here: 'Formatted, never verified on this computer', problem: true };
  return { here: '—', problem: false };
}

/** The light of a state: green when safe or formatted, blue when verified, off in camera, amber otherwise. */
export function stateLight(state: CardState): 'green' | 'blue' | 'off' | 'amber' {
  if (state === 'safeToFormat' || state === 'formatted') return 'green';
  if (state === 'verified') return 'blue';
  if (state === 'inCamera') return 'off';
  return 'amber';
}

/** The header button's text: "Cards", and the count of listed cards not yet formatted. */
export function cardsButtonText(rows: readonly CardWhereabouts[]): string {
  const open = rows.filter((r) => r.state !== 'formatted').length;
  return open > 0 ? `Cards ${open}` : 'Cards';
}

/** The note on recent days not downloaded yet, or "" when there are none. */
export function notDownloadedText(n: number): string {
  if (n <= 0) return '';
  return `${n} recent day${n === 1 ? '' : 's'} in iCloud Drive ${n === 1 ? "isn't" : "aren't"} downloaded to this computer yet, so their card logs can't be read. Open the Quenwick Field folder in the file manager to download them.`;
}

// ---- What a source card shows of its match ----

const DONE_STATES: readonly CardState[] = ['verified', 'safeToFormat', 'formatted'];

/** The source's Field chip: "Field: {label} · {state}[ · {holder}]", a warning once the card was copied. */
export function fieldChip(m: Pick<FieldMatch, 'custody'>): { text: string; warn: boolean; tip: string } | null {
  const c = m.custody;
  if (!c) return null;
  return {
    text: `Field: ${c.label} · ${STATE_WORDS[c.state]}${c.who ? ` · ${c.who}` : ''}`,
    warn: DONE_STATES.includes(c.state),
    tip: `Field card log on ${c.person ?? 'Field on this computer'}'s phone`,
  };
}

/** The notes under a source: a card Field says was copied already (unless reused), then Field's warnings. */
export function fieldNotes(m: FieldMatch, reusing: boolean): string[] {
  const c = m.custody;
  const out: string[] = [];
  if (c && !reusing && DONE_STATES.includes(c.state)) {
    const when = new Date(c.t).toLocaleString();
    const then =
      c.state === 'formatted'
        ? 'If it has been formatted since, this is a new card with the old label: fine. If not, it\'s being copied twice.'
        : "Copying it again here is fine; it just isn't the first copy.";
    out.push(`Field's card log says ${c.label} was already ${STATE_WORDS[c.state].toLowerCase()} (${c.who ? `${c.who}, ` : ''}${when}). ${then}`);
  }
  return [...out, ...m.warnings];
}
