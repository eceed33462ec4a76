import { describe, expect, it } from 'vitest';
import { copyReport, mailBody, mailUrl, redactHome, reportText, sendReport, systemText } from './problemReport';

const when = new Date(Date.UTC(2024, 4, 1, 9, 30, 5));

describe('problem report', () => {
  it('builds the report lines and redacts home folders', () => {
    const text = reportText(
      {
        version: '0.9.3',
        userAgent: 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15',
        problem: '  Couldn\'t save /home/ana/Pictures/job.json  ',
        note: '',
        log: [
          { at: '09:29:00', text: 'Opened /Users/ana/Desktop/a.gpx', tone: 'info' },
          { at: '09:29:30', text: 'Slow drive at /srv/me/x (/srv/me)', tone: 'warn' },
        ],
        home: '/srv/me',
      },
      when,
    );
    expect(text.split('\n')).toEqual([
      'Quenwick problem report',
      'Version: 0.9.3',
      'System: Linux · X11; Linux x86_64',
      'When: 2024-05-01 09:30:05 UTC',
      '',
      'What went wrong:',
      "Couldn't save ~/Pictures/job.json",
      '',
      'What I was doing:',
      '(please add a line or two)',
      '',
      'Last activity:',
      '09:29:00  Opened ~/Desktop/a.gpx',
      '09:29:30  ! Slow drive at ~/x (~)',
      '',
      'No tracks, photos or file contents are in this report. The activity lines above can name files, folders and the job, so please look it over before sending.',
    ]);
  });

  it('says so when nothing is known yet and the log is empty', () => {
    const lines = reportText({ version: null, userAgent: 'Quenwick', problem: '', note: ' by the river ', log: [] }, when).split('\n');
    expect(lines.slice(1, 3)).toEqual(['Version: …', 'System: Linux · Quenwick']);
    expect(lines.slice(6, 14)).toEqual(['(nothing specific; see the log)', '', 'What I was doing:', 'by the river', '', 'Last activity:', '', '']);
  });

  it.each([
    ['/home/ana/a and /home/bo', '~/a and ~'],
    ['/Users/ana\t/Users/bo/x', '~\t~/x'],
    ['/homes/ana /home/', '/homes/ana /home/'],
  ])('redacts %j', (text, out) => {
    expect(redactHome(text)).toBe(out);
  });

  it('redacts the actual home folder only as a whole path part', () => {
    expect(redactHome('/root/a /rootless /root', '/root/')).toBe('~/a /rootless ~');
    expect(redactHome('/a', '/')).toBe('/a');
  });

  it('reads the system from the user agent', () => {
    expect(systemText('Mozilla/5.0 (X11; Linux) x')).toBe('X11; Linux');
    expect(systemText('Other/1.0 (x)')).toBe('Other/1.0 (x)');
  });

  it('sends up to 1,800 characters whole and cuts longer reports to 1,740 with the clipboard note', () => {
    const exact = 'x'.repeat(1800);
    expect(mailBody(exact)).toBe(exact);
    const long = 'y'.repeat(1801);
    expect(mailBody(long)).toBe(`${'y'.repeat(1740)}\n…\n(The full report is on the clipboard: paste it here.)`);
  });

  it('keeps the mail link within what the program opens, also for non-Latin text', () => {
    for (const report of ['あ'.repeat(1800), '😀'.repeat(1799), 'ж'.repeat(5000)]) {
      const url = mailUrl('help@example.org', '0.9.3', report);
      expect(url.length).toBeLessThanOrEqual(8000);
      const body = decodeURIComponent(url.slice(url.indexOf('&body=') + 6));
      expect(body.endsWith('\n…\n(The full report is on the clipboard: paste it here.)')).toBe(true);
      expect(report.startsWith(body.slice(0, body.indexOf('\n…')))).toBe(true);
      expect(body.length).toBeGreaterThan(500);
    }
  });

  it('addresses the mail to the support address with an encoded subject and body', () => {
    expect(mailUrl('help@example.org', '0.9.3', 'a b\nc&d')).toBe(
      'mailto:help@example.org?subject=Quenwick%200.9.3%20problem%20report&body=a%20b%0Ac%26d',
    );
  });

  it('stays usable through the clipboard when the mail app or the clipboard fails', async () => {
    const copied: string[] = [];
    const ok = { writeClipboard: async (t: string) => void copied.push(t), openProblemReport: async () => undefined };
    const noMail = { ...ok, openProblemReport: async () => Promise.reject(new Error('no mail app')) };
    const noClipboard = { writeClipboard: async () => Promise.reject(new Error('denied')), openProblemReport: async () => undefined };
    expect(await sendReport('r', 'help@example.org', '1', ok)).toMatch(/^Your mail app should have opened with the report addressed to help@example\.org\./);
    expect(await sendReport('r', 'help@example.org', '1', noMail)).toBe(
      "Couldn't open a mail app. The report is on the clipboard: paste it into an email to help@example.org.",
    );
    expect(await sendReport('r', 'help@example.org', '1', noClipboard)).toMatch(/^Your mail app/);
    expect(copied).toEqual(['r', 'r']);
    expect(await copyReport('r', 'help@example.org', noClipboard)).toBe("Couldn't copy. Select the report above and copy it by hand.");
  });
});
