import { describe, expect, it } from 'vitest';
import { newJob, type JobFile } from '../core/job';
import {
  clipSidecarPairs,
  clipSidecarPath,
  creditPairs,
  creditSettings,
  emptyCredits,
  photographerOf,
  placePairs,
  placeRecordOf,
  releasePairs,
  yearOf,
  type Release,
} from './credits';
import { creditItems } from './writeCredits';

const credits = { ...emptyCredits(), creator: 'Studio', copyright: '© {year} {photographer}', credit: ' Ann Lee / Agency ' };

describe('credit pairs', () => {
  it('a copyright of the sign, {year} and {photographer} goes into both tags, with Marked', () => {
    const pairs = creditPairs(credits, 'Kruger 24', 'Ann Lee', yearOf('2023:06:01 10:00:00'));
    expect(pairs).toEqual([
      ['XMP-dc:Creator', 'Ann Lee'],
      ['EXIF:Artist', 'Ann Lee'],
      ['XMP-dc:Rights', '© 2023 Ann Lee'],
      ['EXIF:Copyright', '© 2023 Ann Lee'],
      ['XMP-photoshop:Credit', 'Ann Lee / Agency'],
      ['XMP-photoshop:TransmissionReference', 'Kruger 24'],
      ['XMP-xmpRights:Marked', 'True'],
    ]);
  });

  it('an empty copyright adds no Marked; a value empty after filling writes nothing', () => {
    const pairs = creditPairs({ ...emptyCredits(), copyright: '', credit: '{photographer}' }, '', '', '2023');
    expect(pairs).toEqual([]);
  });

  it('the year is the still\'s, else this year', () => {
    expect(yearOf('', new Date(2026, 0, 1))).toBe('2026');
  });

  it('the photographer: card, then hand-over, then camera, then the credits', () => {
    const s = creditSettings({ cardCredit: { '/m/card1': ' Bo ' }, cameraCredit: { cam: 'Cy' } });
    const still = (path: string, camera = 'cam @2024-05-02') => ({ path, camera, captured: '' });
    expect(photographerOf(still('/m/card1/a.jpg'), credits, s, 'Di')).toBe('Bo');
    expect(photographerOf(still('/m/card2/a.jpg'), credits, s, 'Di')).toBe('Di');
    expect(photographerOf(still('/m/card2/a.jpg'), credits, s)).toBe('Cy');
    expect(photographerOf(still('/m/card2/a.jpg', 'other'), credits, s)).toBe('Studio');
    // The scan's camera ids are looked up by the camera's key, as the job file keeps it, split parts and all.
    const keyed = creditSettings({ cameraCredit: { 'Canon Canon EOS R5 #7': 'Ann' } });
    expect(photographerOf(still('/m/a.jpg', `${JSON.stringify(['Canon', 'Canon EOS R5', '7'])} @2024-05-02`), credits, keyed)).toBe('Ann');
  });
});

describe('place pairs', () => {
  const kept = {
    placeGroups: {
      g1: { country: 'South Africa', countryCode: 'ZA', state: 'Mpumalanga', city: 'Hazyview', location: 'Sabi Sand' },
      g2: { country: 'South Africa', countryCode: 'ZA', state: '', city: 'Skukuza', location: '' },
    },
    photoPlace: { '/a/1.jpg': 'g1', '/a/2.jpg': 'g2' },
  };

  it('the group\'s location stays; an empty one takes the named place; no group gives the named place alone', () => {
    expect(placeRecordOf('/a/1.jpg', kept, 'Camp')?.location).toBe('Sabi Sand');
    expect(placeRecordOf('/a/2.jpg', kept, 'Camp')?.location).toBe('Camp');
    expect(placeRecordOf('/a/3.jpg', kept, 'Camp')).toEqual({ country: '', countryCode: '', state: '', city: '', location: 'Camp' });
    expect(placeRecordOf('/a/3.jpg', kept, '')).toBeNull();
  });

  it('writes the non-empty fields, then the location as a keyword removed and added (once however often written)', () => {
    expect(placePairs(placeRecordOf('/a/2.jpg', kept, 'Camp')!, true)).toEqual([
      ['XMP-photoshop:Country', 'South Africa'],
      ['XMP-iptcCore:CountryCode', 'ZA'],
      ['XMP-photoshop:City', 'Skukuza'],
      ['XMP-iptcCore:Location', 'Camp'],
      ['XMP-dc:Subject-', 'Camp'],
      ['XMP-dc:Subject+', 'Camp'],
    ]);
    expect(placePairs(placeRecordOf('/a/2.jpg', kept, 'Camp')!, false).some(([t]) => t.startsWith('XMP-dc:Subject'))).toBe(false);
  });
});

describe('release pairs', () => {
  const t = Date.UTC(2024, 4, 1, 10, 0, 0);
  const r = (id: string, kind: string, signed: boolean, at = t, clip = ''): Release => ({ id, ref: id, kind, signed, t: at, clip });

  it('two signed model releases and an unsigned property release', () => {
    const pairs = releasePairs('/a/1.jpg', t + 60_000, [r('R1', 'person', true), r('R2', 'minor', true), r('P1', 'property', false)], {});
    expect(pairs).toEqual([
      ['XMP-plus:ModelReleaseStatus', 'Unlimited Model Releases'],
      ['XMP-plus:ModelReleaseID', 'R1'],
      ['XMP-plus:ModelReleaseID+', 'R2'],
      ['XMP-plus:PropertyReleaseStatus', 'Limited or Incomplete Property Releases'],
      ['XMP-plus:PropertyReleaseID', 'P1'],
    ]);
  });

  it.each([
    ['two hours after, both ends included', t + 2 * 3600_000, {}, true],
    ['just outside the window', t + 2 * 3600_000 + 1, {}, false],
    ['no UTC time', null, {}, false],
    ['an added path outside the window', null, { R1: { from: 0, to: 1, add: ['/a/1.jpg'], remove: [] } }, true],
    ['a removed path inside it', t, { R1: { from: 0, to: t * 2, add: [], remove: ['/a/1.jpg'] } }, false],
  ])('coverage: %s', (_, utc, cover, covered) => {
    expect(releasePairs('/a/1.jpg', utc as number | null, [r('R1', 'person', true)], cover).length > 0).toBe(covered);
  });

  it('an on-camera release covers the still of its clip name, not by time', () => {
    const rel = [r('C1', 'onCamera', false, 0, ' a001c003 ')];
    expect(releasePairs('/a/A001C003.JPG', null, rel, {})[0]).toEqual(['XMP-plus:ModelReleaseStatus', 'Limited or Incomplete Model Releases']);
    expect(releasePairs('/a/A001C004.JPG', 0, rel, {})).toEqual([]);
  });
});

describe("the step's items", () => {
  const still = (path: string, captured: string): JobFile => ({
    path, name: path.slice(3), kind: 'still', captured, tzOffsetMinutes: 0, camera: 'c', position: null, place: null, tag: null,
    keywordsInFile: [], speechSummary: '', preview: '', hasSound: false, transcript: '',
  });
  const job = () => {
    const j = newJob();
    j.folders = ['/a'];
    j.files = [still('/a/1.jpg', '2024:05:01 10:00:00')];
    j.kept = { ...j.kept, fieldReleases: [{ id: 'R1', ref: 'R1', kind: 'person', signed: true, t: Date.UTC(2024, 4, 1, 10) }] };
    return j;
  };

  it('with credits on, a still gets its credit pairs and its release fields apart', () => {
    const [item] = creditItems(job(), credits);
    expect(item!.pairs[0]).toEqual(['XMP-dc:Creator', 'Studio']);
    expect(item!.releases[0]).toEqual(['XMP-plus:ModelReleaseStatus', 'Unlimited Model Releases']);
  });

  it('with credits off, no release fields either; a still with nothing is left out', () => {
    const j = job();
    j.kept = { ...j.kept, writeCredits: false };
    expect(creditItems(j, credits)).toEqual([]);
  });
});

describe('clip sidecars', () => {
  it('are named after the clip and hold only the pairs with values, in order', () => {
    expect(clipSidecarPath('/c/A001C001.MXF')).toBe('/c/A001C001.xmp');
    expect(clipSidecarPath('/c/clip')).toBe('/c/clip.xmp');
    const pairs = clipSidecarPairs({
      path: '/c/A.MXF', description: 'Herd at dawn', keywords: ['elephant', 'dust'], rating: 0, headline: '',
      location: { location: 'Sabi Sand', area: 'Hazyview', region: '', country: 'South Africa', countryCode: 'ZA' },
      position: { lat: -24.8, lon: 31.5 }, photographer: 'Ann Lee', credits: { ...emptyCredits(), copyright: '© {year} {photographer}' },
      job: '', year: '2024', releases: [['XMP-plus:ModelReleaseStatus', 'Unlimited Model Releases']],
    });
    expect(pairs).toEqual([
      ['XMP-dc:Description', 'Herd at dawn'],
      ['XMP-dc:Subject', 'elephant'],
      ['XMP-dc:Subject', 'dust'],
      ['XMP-xmpDM:LogComment', 'elephant, dust | Sabi Sand, Hazyview, South Africa'],
      ['XMP-xmpDM:ShotLocation', 'Sabi Sand, Hazyview, South Africa'],
      ['XMP-dc:Creator', 'Ann Lee'],
      ['XMP-dc:Rights', '© 2024 Ann Lee'],
      ['XMP-photoshop:Country', 'South Africa'],
      ['XMP-iptcCore:CountryCode', 'ZA'],
      ['XMP-photoshop:City', 'Hazyview'],
      ['XMP-iptcCore:Location', 'Sabi Sand'],
      ['XMP-exif:GPSLatitude', '-24.800000'],
      ['XMP-exif:GPSLongitude', '31.500000'],
      ['XMP-plus:ModelReleaseStatus', 'Unlimited Model Releases'],
    ]);
  });
});
