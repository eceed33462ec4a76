import { beforeEach, describe, expect, it } from 'vitest';
import { addLog, lastWarnings, logEntries, logLine, logLines, logText, panelEntries, problemCount, type LogEntry } from './log';

beforeEach(() => {
  logEntries.value = [];
});

describe('activity log', () => {
  it('makes one entry per non-blank line, all with one time, keeping leading blanks', () => {
    addLog('first\n   \n  indented', 'warn');
    const entries = logEntries.value;
    expect(entries.map((e) => e.text)).toEqual(['first', '  indented']);
    expect(entries[0]!.at).toBe(entries[1]!.at);
    expect(entries.every((e) => e.tone === 'warn')).toBe(true);
  });

  it('is info by default and adds nothing for blank text', () => {
    addLog('done');
    addLog(' \r\n\t');
    expect(logEntries.value).toEqual([expect.objectContaining({ text: 'done', tone: 'info' })]);
  });

  it('writes entries with two spaces and a tone mark', () => {
    const at = '09:30:00';
    expect([...logLines('a', 'info', at), ...logLines('b', 'warn', at), ...logLines('c', 'error', at)].map(logLine)).toEqual([
      '09:30:00  a',
      '09:30:00  WARN: b',
      '09:30:00  ERROR: c',
    ]);
  });

  it('lists the last 400 in the panel while copying holds them all', () => {
    const many: LogEntry[] = Array.from({ length: 450 }, (_, i) => ({ at: 't', text: `entry ${i + 1}`, tone: 'info' }));
    const shown = panelEntries(many);
    expect(shown).toHaveLength(400);
    expect(shown[0]!.text).toBe('entry 51');
    expect(shown[399]!.text).toBe('entry 450');
    expect(logText(many)).toHaveLength(450);
  });

  it('picks the last three warnings and counts errors', () => {
    const entries: LogEntry[] = ['w1', 'w2', 'e1', 'w3', 'w4'].map((t) => ({ at: 't', text: t, tone: t.startsWith('w') ? 'warn' : 'error' }));
    expect(lastWarnings(entries)).toEqual(['w2', 'w3', 'w4']);
    expect(problemCount(entries)).toBe(1);
  });
});
