// Job records for the tests of the every-file screen: a still with nothing
// found yet, changed by what each test gives.
import type { JobFile, TagRecord } from '../../core/job';

export function file(over: Partial<JobFile> & { name: string }): JobFile {
  return {
    path: `/shoot/DCIM/${over.name}`,
    kind: 'still',
    captured: '2024:05:01 09:30:00',
    tzOffsetMinutes: null,
    camera: 'a',
    position: null,
    place: null,
    tag: null,
    keywordsInFile: [],
    speechSummary: '',
    preview: '',
    hasSound: false,
    transcript: '',
    ...over,
  };
}

export function tag(over: Partial<TagRecord> = {}): TagRecord {
  return { keywords: [], caption: '', headline: '', rating: null, approved: false, written: false, error: '', ...over };
}
