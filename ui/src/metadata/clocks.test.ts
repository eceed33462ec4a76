import { describe, expect, it } from 'vitest';
import { formatOffset } from './clockTime';
import { cameraKey, clockOffset, clockQr, clockRecord, driftNote, typedTime, zoneSeconds } from './clocks';

const photo = (captured: string, kind?: string) => ({ path: '/a/x', fileName: 'x', captured, ...(kind ? { kind } : {}) });

describe('clock offsets', () => {
  it.each([
    ['zone +03:00', { mode: 'zone', cameraZone: '+03:00' }, -10800, '\u22123h 00m 00s'],
    ['photo, clock at +03:00', { clockPhoto: photo('2024:05:01 10:02:00'), garminDate: '2024-05-01', garminTime: '10:00:00', garminZone: '+03:00' }, -10920, '\u22123h 02m 00s'],
    ['photo, clock at UTC', { clockPhoto: photo('2024:05:01 10:02:00'), garminDate: '2024-05-01', garminTime: '07:00:00', garminZone: '+00:00' }, -10920, '\u22123h 02m 00s'],
    ['a clip read 30 s in', { clockPhoto: photo('2024:05:01 10:00:00', 'video'), garminDate: '2024-05-01', garminTime: '07:00:30', garminZone: '+00:00', clipSeconds: '30' }, -10800, '\u22123h 00m 00s'],
    ['a time that is not one', { clockPhoto: photo('2024:05:01 10:02:00'), garminDate: '2024-05-01', garminTime: '25:00', garminZone: '+00:00' }, null, ''],
    ['a zone beyond 14 hours', { mode: 'zone', cameraZone: '+15:00' }, null, ''],
    ['no clock photo', { garminDate: '2024-05-01', garminTime: '10:00' }, null, ''],
  ])('%s', (_, rec, offset, shown) => {
    const o = clockOffset(clockRecord(rec));
    expect(o).toBe(offset);
    if (o !== null) expect(formatOffset(o)).toBe(shown);
  });

  it('checks the drift against the zone: 2 minutes fast, or a warning naming the likely zone', () => {
    expect(driftNote(-10920, 3 * 3600)).toEqual({ warning: false, text: 'Camera set to UTC+03:00, clock 02m 00s fast.' });
    const w = driftNote(-10920, 0);
    expect(w.warning).toBe(true);
    expect(w.text).toContain("This camera's clock is 3h 02m 00s ahead of local time (UTC+00:00).");
    expect(w.text).toContain('probably set to UTC+03:00,');
    expect(driftNote(-7200, 7200).text).toBe('Camera set to UTC+02:00, clock exactly right.');
  });
});

describe('typed times and zones', () => {
  it.each([
    ['2:05 pm', '14:05:00'],
    ['12 am', '00:00:00'],
    ['12 p.m.', '12:00:00'],
    ['13 pm', null],
    ['14.32.07', '14:32:07'],
    ['9:5', null],
    ['24:00', null],
  ])('%s → %s', (text, want) => {
    expect(typedTime(text)).toBe(want);
  });
  it('reads zones with and without a colon, and refuses impossible ones', () => {
    expect([zoneSeconds('+0300'), zoneSeconds('-05:30'), zoneSeconds('3'), zoneSeconds('+03:60'), zoneSeconds('+15:00')]).toEqual([10800, -19800, 10800, null, null]);
  });
  it('names a camera by make, model and serial', () => {
    expect([cameraKey('Canon', 'EOS R5', '012'), cameraKey('', '', '')]).toEqual(['Canon EOS R5 #012', 'Unknown camera']);
  });
});

describe('clock QR texts', () => {
  it.each([
    ['QZT1:171454320000+03:00', true],
    ['  QZT1:17145432000000+0300 ', true],
    ['QZT1:17145432000-03:00', false],
    ['QZT1:171454320000000+03:00', false],
    ['QZT1:171454320000+15:00', false],
    ['QZT1:171454320000+03:60', false],
    ['QZT2:171454320000+03:00', false],
  ])('%s', (text, ok) => {
    expect(clockQr(text) !== null).toBe(ok);
  });
  it('gives the clock\'s local date and time and its zone', () => {
    expect(clockQr('QZT1:1714543200400+03:00')).toEqual({ ms: 1714543200400, zoneMinutes: 180, date: '2024-05-01', time: '09:00:00', zone: '+03:00' });
  });
});
