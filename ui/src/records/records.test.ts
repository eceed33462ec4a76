import { describe, expect, it } from 'vitest';
import { offloadBadge, offloadRecords } from '../core/handoff';
import { recordsLogLine, recordsOf } from './records';

const rec = (name: string, over: Record<string, unknown> = {}) => ({
  path: `/shoot/Day 1/${name}`, size: 10, algorithm: 'xxh64', hash: 'ab12', hashedAt: '2026-05-01T10:11:12Z',
  tool: 'Quenwick', mhlFile: '/shoot/Day 1/ascmhl/0001.mhl', exists: true, sizeMatches: true, ...over,
});

describe('offload checksum records', () => {
  it.each([
    ['every file here', [rec('A.JPG'), rec('B.JPG', { tool: '' })], 'Offload checksum records from Quenwick: 2 files listed, 2 here at the size recorded.', 'info'],
    ['no tool named', [rec('A.JPG', { tool: ' ' })], 'Offload checksum records from an offload tool: 1 file listed, 1 here at the size recorded.', 'info'],
    [
      'trimmed and missing files',
      [rec('A.JPG', { tool: 'Hedge' }), rec('B.JPG', { sizeMatches: false }), ...['C', 'D', 'E', 'F'].map((n) => rec(`${n}.JPG`, { exists: false, sizeMatches: null }))],
      'Offload checksum records from Hedge, Quenwick: 6 files listed, 1 here at the size recorded, 1 a different size (B.JPG), 4 not found (C.JPG, D.JPG, E.JPG…).',
      'warn',
    ],
  ])('logs %s', (_, answer, text, tone) => {
    expect(recordsLogLine(recordsOf(answer))).toEqual({ text, tone });
  });

  it('logs nothing without records, and drops entries of the wrong shape', () => {
    expect(recordsLogLine(recordsOf([]))).toBeNull();
    expect(recordsOf([{ size: 3 }, 'x', null])).toEqual([]);
  });

  it('badges a file as offloaded, or as differing, with the record in its tooltip', () => {
    offloadRecords.value = new Map(recordsOf([rec('A.JPG'), rec('B.JPG', { sizeMatches: false, hashedAt: null, tool: '' })]).map((r) => [r.path, r]));
    expect(offloadBadge('/shoot/Day 1/A.JPG')).toEqual({
      text: '✓ offloaded',
      problem: false,
      tip: "Quenwick: xxh64 ab12, hashed 2026-05-01 10:11. The file is here at the size recorded at offload (Quenwick doesn't re-hash it).",
    });
    expect(offloadBadge('/shoot/Day 1/B.JPG')).toEqual({
      text: '⚠ differs from offload',
      problem: true,
      tip: 'Offload record: xxh64 ab12. The file is now a different size from the one recorded at offload.',
    });
    expect(offloadBadge('/shoot/Day 1/C.JPG')).toBeNull();
  });
});
