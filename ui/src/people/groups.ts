// Face groups: faces found on this computer become boxes; named groups keep the faces found
// again and take in new faces that are close enough; the rest are clustered by average
// linkage into suggested groups. Two faces of one image never share a group, and a face the
// user took out of a named group never goes back into it. Prints are held only while a
// search runs and are never stored.

export interface FaceBox {
  id: string;
  path: string;
  image: string;
  x: number;
  y: number;
  w: number;
  h: number;
}

export interface Group {
  id: string;
  name: string;
  faces: string[];
}

export interface PeopleState {
  on: boolean;
  faces: FaceBox[];
  groups: Group[];
  notIn: Record<string, string[]>;
  nameKeywords: boolean;
}

export function emptyPeople(): PeopleState {
  return { on: false, faces: [], groups: [], notIn: {}, nameKeywords: true };
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

/** The job file's `people`, anything malformed at its default. */
export function peopleOf(v: unknown): PeopleState {
  const out = emptyPeople();
  if (!isObj(v)) return out;
  out.on = v.on === true;
  out.nameKeywords = v.nameKeywords !== false;
  const n = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  for (const f of Array.isArray(v.faces) ? v.faces : []) {
    if (isObj(f) && typeof f.id === 'string' && typeof f.path === 'string') {
      out.faces.push({ id: f.id, path: f.path, image: typeof f.image === 'string' ? f.image : f.path, x: n(f.x), y: n(f.y), w: n(f.w), h: n(f.h) });
    }
  }
  for (const g of Array.isArray(v.groups) ? v.groups : []) {
    if (isObj(g) && typeof g.id === 'string') out.groups.push({ id: g.id, name: typeof g.name === 'string' ? g.name : '', faces: texts(g.faces) });
  }
  if (isObj(v.notIn)) for (const [k, list] of Object.entries(v.notIn)) out.notIn[k] = texts(list);
  return out;
}

export function faceId(image: string, x: number, y: number): string {
  return `${image}#${Math.round(x * 1000)},${Math.round(y * 1000)}`;
}

export const THRESHOLD = { vision: 0.6, sface: Math.sqrt(2 - 2 * 0.52) } as const;
export type FaceKind = keyof typeof THRESHOLD;

export function distance(a: readonly number[], b: readonly number[]): number {
  if (a.length === 0 || a.length !== b.length) return Infinity;
  let s = 0;
  for (let i = 0; i < a.length; i++) s += (a[i]! - b[i]!) ** 2;
  return Math.sqrt(s);
}

/** A face of this search: its box and, while the search runs, its print. */
export interface FoundFace {
  box: FaceBox;
  print: number[];
}

let splitSeq = 0;
function newId(index: number | null, now: number): string {
  const tail = index === null ? Math.random().toString(36).slice(2, 6).padEnd(4, String(splitSeq++ % 10)) : String(index);
  return `g${now.toString(36)}${tail}`;
}

/** The state after a search: every box found, the named groups kept and joined, then the suggestions, largest first. */
export function groupFaces(old: PeopleState, found: readonly FoundFace[], kind: FaceKind, now = Date.now()): PeopleState {
  const threshold = THRESHOLD[kind];
  const byId = new Map(found.map((f) => [f.box.id, f]));
  const imageOf = (id: string) => byId.get(id)?.box.image;
  const named: Group[] = [];
  for (const g of old.groups) {
    if (g.name.trim() === '') continue;
    const faces = g.faces.filter((id) => byId.has(id));
    if (faces.length > 0) named.push({ ...g, faces });
  }
  const inNamed = new Set(named.flatMap((g) => g.faces));
  const waiting: FoundFace[] = [];
  for (const f of found) {
    if (f.print.length === 0 || inNamed.has(f.box.id)) continue;
    const refused = new Set(old.notIn[f.box.id] ?? []);
    let best: Group | null = null;
    let bestD = Infinity;
    for (const g of named) {
      if (refused.has(g.id) || g.faces.some((id) => imageOf(id) === f.box.image)) continue;
      const ds = g.faces.map((id) => byId.get(id)!).filter((m) => m.print.length > 0).map((m) => distance(f.print, m.print));
      if (ds.length === 0) continue;
      const d = ds.reduce((a, b) => a + b, 0) / ds.length;
      if (d < bestD) {
        bestD = d;
        best = g;
      }
    }
    if (best && bestD <= threshold) best.faces.push(f.box.id);
    else waiting.push(f);
  }
  const clusters = averageLinkage(waiting, threshold);
  const suggestions = clusters.map((c, i) => ({ id: newId(i, now), name: '', faces: c.map((f) => f.box.id) }));
  return { ...old, faces: found.map((f) => f.box), groups: [...named, ...suggestions] };
}

/** Average-linkage clusters of the faces, never joining two faces of one image, largest first. */
export function averageLinkage(faces: readonly FoundFace[], threshold: number): FoundFace[][] {
  let clusters = faces.map((f) => [f]);
  const mean = (a: FoundFace[], b: FoundFace[]) => {
    let s = 0;
    for (const x of a) for (const y of b) s += distance(x.print, y.print);
    return s / (a.length * b.length);
  };
  const sharesImage = (a: FoundFace[], b: FoundFace[]) => a.some((x) => b.some((y) => x.box.image === y.box.image));
  for (;;) {
    let bi = -1;
    let bj = -1;
    let best = Infinity;
    for (let i = 0; i < clusters.length; i++) {
      for (let j = i + 1; j < clusters.length; j++) {
        if (sharesImage(clusters[i]!, clusters[j]!)) continue;
        const d = mean(clusters[i]!, clusters[j]!);
        if (d < best) {
          best = d;
          bi = i;
          bj = j;
        }
      }
    }
    if (bi < 0 || !(best <= threshold)) break;
    const merged = [...clusters[bi]!, ...clusters[bj]!];
    clusters = clusters.filter((_, k) => k !== bi && k !== bj);
    clusters.push(merged);
  }
  // Stable: equal sizes keep the order the clusters were made in.
  return clusters.map((c, i) => ({ c, i })).sort((a, b) => b.c.length - a.c.length || a.i - b.i).map((x) => x.c);
}

/** Names a group: a name another group has (ignoring case) merges this one into it. */
export function nameGroup(s: PeopleState, groupId: string, name: string): PeopleState {
  const n = name.trim();
  const g = s.groups.find((x) => x.id === groupId);
  if (!g) return s;
  const other = n === '' ? undefined : s.groups.find((x) => x.id !== groupId && x.name.trim().toLowerCase() === n.toLowerCase());
  if (other) {
    const faces = [...other.faces, ...g.faces.filter((id) => !other.faces.includes(id))];
    return { ...s, groups: s.groups.filter((x) => x.id !== groupId).map((x) => (x.id === other.id ? { ...x, faces } : x)) };
  }
  return { ...s, groups: s.groups.map((x) => (x.id === groupId ? { ...x, name: n } : x)) };
}

/** "Not this person": the face goes into a group of its own; a named group it left is remembered. */
export function takeOut(s: PeopleState, faceIdToMove: string, now = Date.now()): PeopleState {
  const from = s.groups.find((g) => g.faces.includes(faceIdToMove));
  if (!from) return s;
  const groups = s.groups.map((g) => (g === from ? { ...g, faces: g.faces.filter((id) => id !== faceIdToMove) } : g)).filter((g) => g.faces.length > 0);
  groups.push({ id: newId(null, now), name: '', faces: [faceIdToMove] });
  const notIn = { ...s.notIn };
  if (from.name.trim() !== '') notIn[faceIdToMove] = [...new Set([...(notIn[faceIdToMove] ?? []), from.id])];
  return { ...s, groups, notIn };
}

/** "Faces: …" after a search. */
export function searchReport(s: PeopleState, images: number, kind: FaceKind): string {
  const namedN = s.groups.filter((g) => g.name.trim() !== '').length;
  const suggested = s.groups.length - namedN;
  const people = namedN === 1 ? 'person' : 'people';
  return `Faces: ${s.faces.length} found in ${images} previews, ${namedN} named ${people} and ${suggested} suggested groups. Found on this computer${kind === 'sface' ? ' by the face model' : ''}; no face data is kept.`;
}

export const FACE_BATCH = 16;
