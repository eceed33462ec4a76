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

/**
 * Average-linkage clusters of the faces, never joining two faces of one image, largest first
 * (equal sizes by their first face). The distances between clusters are kept in one matrix and
 * updated on each merge (the mean over the merged pair, weighted by their sizes, is the mean over
 * all their faces), and each cluster remembers its nearest partner, so a search of thousands of
 * faces takes a moment rather than minutes.
 */
export function averageLinkage(faces: readonly FoundFace[], threshold: number): FoundFace[][] {
  const n = faces.length;
  const d = new Float64Array(n * n);
  const apart = new Uint8Array(n * n); // 1 when the two clusters hold faces of one image
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const v = distance(faces[i]!.print, faces[j]!.print);
      d[i * n + j] = d[j * n + i] = v;
      apart[i * n + j] = apart[j * n + i] = faces[i]!.box.image === faces[j]!.box.image ? 1 : 0;
    }
  }
  const members: number[][] = faces.map((_, i) => [i]);
  const alive = new Uint8Array(n).fill(1);
  const near = new Int32Array(n).fill(-1);
  const nearD = new Float64Array(n).fill(Infinity);
  const findNear = (i: number) => {
    let best = -1;
    let bestD = Infinity;
    for (let k = 0; k < n; k++) {
      if (k === i || !alive[k] || apart[i * n + k]) continue;
      const v = d[i * n + k]!;
      if (v < bestD) {
        bestD = v;
        best = k;
      }
    }
    near[i] = best;
    nearD[i] = bestD;
  };
  for (let i = 0; i < n; i++) findNear(i);
  for (;;) {
    let a = -1;
    for (let i = 0; i < n; i++) if (alive[i] && near[i] >= 0 && (a < 0 || nearD[i]! < nearD[a]!)) a = i;
    if (a < 0 || !(nearD[a]! <= threshold)) break;
    const b = near[a]!;
    const [i, j] = a < b ? [a, b] : [b, a];
    const si = members[i]!.length;
    const sj = members[j]!.length;
    for (let k = 0; k < n; k++) {
      if (!alive[k] || k === i || k === j) continue;
      const v = (si * d[i * n + k]! + sj * d[j * n + k]!) / (si + sj);
      d[i * n + k] = d[k * n + i] = v;
      const x = apart[i * n + k]! | apart[j * n + k]!;
      apart[i * n + k] = apart[k * n + i] = x;
    }
    members[i] = [...members[i]!, ...members[j]!];
    alive[j] = 0;
    for (let k = 0; k < n; k++) {
      if (!alive[k] || k === i) continue;
      if (near[k] === i || near[k] === j) findNear(k);
      else if (!apart[k * n + i] && d[k * n + i]! < nearD[k]!) {
        near[k] = i;
        nearD[k] = d[k * n + i]!;
      }
    }
    findNear(i);
  }
  const out: number[][] = [];
  for (let i = 0; i < n; i++) if (alive[i]) out.push(members[i]!);
  return out.sort((x, y) => y.length - x.length || Math.min(...x) - Math.min(...y)).map((c) => c.map((k) => faces[k]!));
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
