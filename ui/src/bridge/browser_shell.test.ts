import { describe, expect, it } from 'vitest';
import { browserShell } from './browser_shell';

describe('browserShell window_create', () => {
  it('opens the job window at the address with the token, which the host needs without a cookie', () => {
    const opened: string[] = [];
    const scope = {
      location: { search: '?token=ab12' },
      sessionStorage: { setItem() {}, getItem: () => null },
      open: (url: string) => {
        opened.push(url);
        return {};
      },
    } as unknown as Window;
    browserShell('main', scope).window_create({ label: 'job-7x' });
    expect(opened).toEqual(['/?window=job-7x&token=ab12']);
  });
});
