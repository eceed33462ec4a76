import { describe, expect, it } from 'vitest';
import { averageLinkage, emptyPeople, faceId, groupFaces, nameGroup, peopleOf, searchReport, takeOut, THRESHOLD, type FoundFace } from './groups';

/** A face in image `img` at (x, 0.1) with a print. */
const face = (img: string, x: number, print: number[]): FoundFace => {
  const image = `/p/${img}.jpg`;
  return { box: { id: faceId(image, x, 0.1), path: `/a/${img}.ARW`, image, x, y: 0.1, w: 0.2, h: 0.2 }, print };
};

const names = (groups: { faces: string[] }[]) => groups.map((g) => g.faces.map((id) => id.replace(/^\/p\/|\.jpg#.*$/g, '')).sort());

describe('face groups', () => {
  it('clusters by average linkage on a synthetic set, largest first', () => {
    const set = [
      face('a', 0.1, [0, 0]), face('b', 0.1, [0.1, 0]), face('c', 0.1, [0, 0.1]),
      face('d', 0.1, [5, 5]), face('e', 0.1, [5.2, 5]),
      face('f', 0.1, [20, 0]),
    ];
    expect(names(averageLinkage(set, THRESHOLD.vision).map((c) => ({ faces: c.map((f) => f.box.id) })))).toEqual([['a', 'b', 'c'], ['d', 'e'], ['f']]);
    // Average, not single, linkage: a chain whose ends are far apart stays apart.
    const chain = [face('a', 0.1, [0]), face('b', 0.1, [0.5]), face('c', 0.1, [1.0])];
    expect(averageLinkage(chain, 0.6).map((c) => c.length)).toEqual([2, 1]);
  });

  it('gives the clusters a plain search over every pair gives, on random sets with shared images', () => {
    // The plain form: merge the closest allowed pair by mean pairwise distance while within the threshold.
    const plain = (faces: FoundFace[], t: number) => {
      let cs = faces.map((f) => [f]);
      for (;;) {
        let best = Infinity;
        let pair: [number, number] | null = null;
        for (let i = 0; i < cs.length; i++)
          for (let j = i + 1; j < cs.length; j++) {
            if (cs[i]!.some((x) => cs[j]!.some((y) => x.box.image === y.box.image))) continue;
            let sum = 0;
            for (const x of cs[i]!) for (const y of cs[j]!) sum += Math.hypot(...x.print.map((v, k) => v - y.print[k]!));
            const m = sum / (cs[i]!.length * cs[j]!.length);
            if (m < best) [best, pair] = [m, [i, j]];
          }
        if (!pair || best > t) return cs;
        const [i, j] = pair;
        cs = [...cs.filter((_, k) => k !== i && k !== j), [...cs[i]!, ...cs[j]!]];
      }
    };
    let seed = 7;
    const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
    const key = (cs: FoundFace[][]) => cs.map((c) => c.map((f) => f.box.id).sort().join('|')).sort();
    for (let round = 0; round < 20; round++) {
      const set = Array.from({ length: 30 }, (_, i) => {
        const person = Math.floor(rand() * 5);
        return face(`img${Math.floor(rand() * 12)}`, i / 100, [person + rand() * 0.5, person * 0.7 + rand() * 0.5]);
      });
      expect(key(averageLinkage(set, 0.6))).toEqual(key(plain(set, 0.6)));
    }
  });

  it('never groups two faces of one image, nor prints of different lengths', () => {
    const s = groupFaces(emptyPeople(), [face('a', 0.1, [0, 0]), face('a', 0.5, [0, 0]), face('b', 0.1, [0, 0, 0]), face('c', 0.1, [])], 'vision', 1);
    expect(names(s.groups)).toEqual([['a'], ['a'], ['b']]);
    expect(s.faces).toHaveLength(4);
  });

  it('a new search keeps the named groups whose faces are found again, joins close faces to them, and rebuilds suggestions', () => {
    let s = groupFaces(emptyPeople(), [face('a', 0.1, [0, 0]), face('b', 0.1, [0.1, 0]), face('c', 0.1, [9, 9])], 'vision', 1);
    s = nameGroup(s, s.groups[0]!.id, ' Ana ');
    const again = groupFaces(s, [face('a', 0.1, [0, 0]), face('d', 0.1, [0.05, 0]), face('d', 0.6, [0.02, 0]), face('e', 0.1, [9, 9.1])], 'vision', 2);
    expect(again.groups[0]).toMatchObject({ name: 'Ana' });
    // b is gone, one face of d joins; the other face of d may not join the same group.
    expect(names(again.groups)).toEqual([['a', 'd'], ['d'], ['e']]);
  });

  it('a face taken out of a named group never goes back into it', () => {
    let s = groupFaces(emptyPeople(), [face('a', 0.1, [0, 0]), face('b', 0.1, [0.1, 0])], 'vision', 1);
    s = nameGroup(s, s.groups[0]!.id, 'Ana');
    const b = s.groups[0]!.faces.find((id) => id.includes('/b.jpg'))!;
    s = takeOut(s, b, 2);
    expect(names(s.groups)).toEqual([['a'], ['b']]);
    expect(s.notIn[b]).toEqual([s.groups[0]!.id]);
    const again = groupFaces(s, [face('a', 0.1, [0, 0]), face('b', 0.1, [0.1, 0])], 'vision', 3);
    expect(names(again.groups)).toEqual([['a'], ['b']]);
  });

  it('naming merges into a group of the same name, ignoring case; a group taken empty goes', () => {
    let s = groupFaces(emptyPeople(), [face('a', 0.1, [0]), face('b', 0.1, [9])], 'vision', 1);
    s = nameGroup(s, s.groups[0]!.id, 'Ana Lima');
    s = nameGroup(s, s.groups[1]!.id, 'ana lima');
    expect(s.groups).toHaveLength(1);
    expect(names(s.groups)).toEqual([['a', 'b']]);
    const only = groupFaces(emptyPeople(), [face('a', 0.1, [0])], 'vision', 1);
    const out = takeOut(only, only.groups[0]!.faces[0]!, 2);
    expect(out.groups).toHaveLength(1);
    expect(out.notIn).toEqual({});
  });

  it('takes the threshold by kind: sface prints a cosine likeness of 0.52 apart still group', () => {
    const t = Math.sqrt(2 - 2 * 0.52);
    expect(THRESHOLD.sface).toBeCloseTo(0.9798, 4);
    const unit = (a: number) => [Math.cos(a), Math.sin(a)];
    const close = Math.acos(0.53);
    expect(averageLinkage([face('a', 0.1, unit(0)), face('b', 0.1, unit(close))], t)).toHaveLength(1);
    expect(averageLinkage([face('a', 0.1, unit(0)), face('b', 0.1, unit(close))], THRESHOLD.vision)).toHaveLength(2);
  });

  it('reports the search and reads a malformed state as empty', () => {
    const s = nameGroup(groupFaces(emptyPeople(), [face('a', 0.1, [0]), face('b', 0.1, [9])], 'sface', 1), '', '');
    const named = nameGroup(s, s.groups[0]!.id, 'Ana');
    expect(searchReport(named, 2, 'sface')).toBe('Faces: 2 found in 2 previews, 1 named person and 1 suggested groups. Found on this computer by the face model; no face data is kept.');
    expect(peopleOf('nope')).toEqual(emptyPeople());
    expect(faceId('/p/x.jpg', 0.1234, 0.5)).toBe('/p/x.jpg#123,500');
  });
});
