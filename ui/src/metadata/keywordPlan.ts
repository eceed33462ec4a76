// What the keywords step saves into one file: which keywords to add and take
// out, so that keywords put in by other applications stay or go as the user
// chose, and which keywords Quenwick owns afterwards; the people named; the
// caption's dateline.

export type KeywordMode = 'keep' | 'replace';

const norm = (k: string) => k.trim().toLowerCase();

export interface KeywordPlan {
  add: string[];
  remove: string[];
  ownedAfter: string[];
}

/** The plan for one file: its keywords now, the wanted ones, the ones Quenwick wrote earlier, and the mode. */
export function keywordPlan(existing: readonly string[], wanted: readonly string[], owned: readonly string[], mode: KeywordMode): KeywordPlan {
  const inFile = new Set(existing.map(norm));
  const wantedSet = new Set(wanted.map(norm));
  const add: string[] = [];
  const added = new Set<string>();
  for (const w of wanted) {
    const k = norm(w);
    if (!k || inFile.has(k) || added.has(k)) continue;
    added.add(k);
    add.push(w.trim());
  }
  const remove: string[] = [];
  if (mode === 'replace') {
    const seen = new Set<string>();
    for (const e of existing) {
      if (!e.trim() || wantedSet.has(norm(e)) || seen.has(e)) continue;
      seen.add(e);
      remove.push(e);
    }
  } else {
    const spelled = new Map<string, string>();
    for (const e of existing) if (!spelled.has(norm(e))) spelled.set(norm(e), e);
    const seen = new Set<string>();
    for (const o of owned) {
      const k = norm(o);
      if (!k || wantedSet.has(k) || seen.has(k) || !spelled.has(k)) continue;
      seen.add(k);
      remove.push(spelled.get(k)!);
    }
  }
  const removed = new Set(remove.map(norm));
  const ownedAfter: string[] = [];
  const have = new Set<string>();
  for (const o of owned) {
    const k = norm(o);
    if (!k || removed.has(k) || have.has(k)) continue;
    have.add(k);
    ownedAfter.push(o);
  }
  const ownedSpelling = new Map(owned.map((o) => [norm(o), o]));
  for (const a of add) {
    const k = norm(a);
    if (have.has(k)) continue;
    have.add(k);
    ownedAfter.push(ownedSpelling.get(k) ?? a);
  }
  return { add, remove, ownedAfter };
}

/** The wanted keywords: the record's, then the people's names when they go in as keywords; trimmed, no repeats. */
export function wantedKeywords(keywords: readonly string[], people: readonly string[], nameKeywords: boolean): string[] {
  const out: string[] = [];
  const seen = new Set<string>();
  for (const k of [...keywords, ...(nameKeywords ? people : [])]) {
    const t = k.trim();
    if (!t || seen.has(t.toLowerCase())) continue;
    seen.add(t.toLowerCase());
    out.push(t);
  }
  return out;
}

export interface PeopleSetting {
  on: boolean;
  faces: { id: string; path: string }[];
  groups: { name: string; faces: string[] }[];
  nameKeywords: boolean;
}

/** The names of the people found in a still (people on): trimmed, no repeats, sorted. */
export function peopleIn(path: string, people: PeopleSetting): string[] {
  if (!people.on) return [];
  const here = new Set(people.faces.filter((f) => f.path === path).map((f) => f.id));
  const names = new Set<string>();
  for (const g of people.groups) {
    const n = g.name.trim();
    if (n && g.faces.some((id) => here.has(id))) names.add(n);
  }
  return [...names].sort();
}

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];

/** "Sabi Sand, Hazyview, South Africa, 2 October 2026": places without repeats, then the capture date. */
export function dateline(places: readonly string[], captured: string): string {
  const parts: string[] = [];
  for (const p of places) {
    const t = p.trim();
    if (t && !parts.includes(t)) parts.push(t);
  }
  const m = /^(\d{4})[:-](\d\d)[:-](\d\d)/.exec(captured);
  if (m) {
    const d = new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3]), 12);
    parts.push(`${d.getDate()} ${MONTHS[d.getMonth()]} ${d.getFullYear()}`);
  }
  return parts.join(', ');
}

/** The caption with its dateline in front, unless it already begins with it. */
export function withDateline(caption: string, line: string): string {
  if (!line || caption.startsWith(line)) return caption;
  return `${line}. ${caption}`;
}
