import { describe, expect, it } from 'vitest';
import { newJob, type Job } from '../core/job';
import { file } from '../files/testdata/jobFiles';
import { placeOf, withPlaces } from './jobPlaces';

const at = (lat: number, lon: number) => ({ lat, lon, source: 'camera' as const });

describe('the place laid on a file', () => {
  it.each([
    // Edge of a 200 m circle 300 m from the photo: near; 600 m: nothing; a sensitive place is never "near"; inside: the name.
    [{ id: 'p', name: 'Camp', lat: -24.5, lon: 31.5 + 0.00493, radiusM: 200 }, 'Near Camp'],
    [{ id: 'p', name: 'Camp', lat: -24.5, lon: 31.5 + 0.00789, radiusM: 200 }, ''],
    [{ id: 'p', name: 'Camp', lat: -24.5, lon: 31.5 + 0.00493, radiusM: 200, sensitive: true }, ''],
    [{ id: 'p', name: 'Camp', lat: -24.5, lon: 31.5, radiusM: 200 }, 'Camp'],
  ])('of a photo by %j is named "%s"', (place, named) => {
    const f = file({ name: 'a.jpg', position: at(-24.5, 31.5) });
    const got = placeOf(f, { namedPlaces: [place] });
    expect(got?.named ?? '').toBe(named);
    expect(got?.location ?? '').toBe(named);
  });

  it("is its place group's, an empty location filled with the named place; a group's own location stays", () => {
    const kept = {
      namedPlaces: [{ id: 'n', name: 'Camp', lat: -24.5, lon: 31.5, radiusM: 200 }],
      placeGroups: {
        g1: { country: 'South Africa', countryCode: 'ZA', state: 'Mpumalanga', city: 'Hazyview', location: '' },
        g2: { country: 'South Africa', countryCode: 'ZA', state: '', city: '', location: 'Sabi Sand' },
      },
      photoPlace: { '/shoot/DCIM/a.jpg': 'g1', '/shoot/DCIM/b.jpg': 'g2', '/shoot/DCIM/c.jpg': 'g1' },
    };
    expect(placeOf(file({ name: 'a.jpg', position: at(-24.5, 31.5) }), kept)).toEqual({
      named: 'Camp', location: 'Camp', city: 'Hazyview', state: 'Mpumalanga', country: 'South Africa', countryCode: 'ZA',
    });
    expect(placeOf(file({ name: 'b.jpg', position: at(-24.5, 31.5) }), kept)?.location).toBe('Sabi Sand');
    // No position: the group alone; neither: no place.
    expect(placeOf(file({ name: 'c.jpg' }), kept)).toMatchObject({ named: '', location: '', city: 'Hazyview' });
    expect(placeOf(file({ name: 'd.jpg' }), kept)).toBeNull();
  });

  it('is laid on every file once; a settled job comes back as it is', () => {
    const j: Job = { ...newJob(), files: [file({ name: 'a.jpg', position: at(-24.5, 31.5) })], kept: { namedPlaces: [{ id: 'n', name: 'Camp', lat: -24.5, lon: 31.5, radiusM: 200 }] } };
    const once = withPlaces(j);
    expect(once.files[0]!.place?.named).toBe('Camp');
    expect(withPlaces(once)).toBe(once);
  });
});
