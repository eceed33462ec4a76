// Each file's place as every rule of the page reads it: the named place at its position (the
// place holding it, else "Near {name}") and its place record (its place group's, an empty
// location filled with that named place; else the named place alone). `withPlaces` lays them onto
// the job's files, where the credits step, "Save everything", the keyword step's dateline and
// the library read them. Pure.

import type { Job, JobFile, PlaceNames } from '../core/job';
import { placeFinder } from '../tracks/places';
import { placeRecordOf, type PlaceRecord } from './credits';
import { namedPlacesOf } from './gps';

/** The file's place names at its position (its own, its pin's, or its place on the tracks); null without any. */
export function placeOf(f: JobFile, kept: Record<string, unknown>, finder = placeFinder(namedPlacesOf(kept))): PlaceNames | null {
  const named = f.position ? finder.named(f.position) : '';
  const rec = placeRecordOf(f.path, kept, named);
  if (!rec) return null;
  return { named, location: rec.location, city: rec.city, state: rec.state, country: rec.country, countryCode: rec.countryCode };
}

/** The record the place tags are written from. */
export function placeRecordFrom(p: PlaceNames | null): PlaceRecord | null {
  if (!p) return null;
  return { country: p.country ?? '', countryCode: p.countryCode ?? '', state: p.state ?? '', city: p.city ?? '', location: p.location ?? '' };
}

const FIELDS = ['named', 'location', 'city', 'state', 'country', 'countryCode'] as const;
const samePlace = (a: PlaceNames | null, b: PlaceNames | null) => a === b || (!!a && !!b && FIELDS.every((k) => (a[k] ?? '') === (b[k] ?? '')));

/** The job with each file's place; the same job when nothing changes. */
export function withPlaces(j: Job): Job {
  const finder = placeFinder(namedPlacesOf(j.kept));
  let changed = false;
  const files = j.files.map((f) => {
    const next = placeOf(f, j.kept, finder);
    if (samePlace(next, f.place)) return f;
    changed = true;
    return { ...f, place: next };
  });
  return changed ? { ...j, files } : j;
}
