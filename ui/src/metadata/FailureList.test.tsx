import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { FailureList } from './FailureList';

function mount(failures: { path: string; message: string }[]) {
  const retried: string[][] = [];
  let dismissed = 0;
  const root = document.createElement('div');
  document.body.append(root);
  act(() =>
    render(<FailureList title="Files the GPS couldn't be written to" failures={failures} busy={false} onRetry={(p) => retried.push(p)} onDismiss={() => dismissed++} />, root),
  );
  const button = (name: string) => [...root.querySelectorAll('button')].find((b) => b.textContent === name) as HTMLButtonElement | undefined;
  return { root, retried, button, dismissed: () => dismissed };
}

describe('a failure list', () => {
  const missing = Array.from({ length: 10 }, (_, i) => ({ path: `/m/a/IMG_${i}.JPG`, message: 'Error opening file' }));
  const denied = [{ path: '/m/b/IMG_1.JPG', message: 'Permission denied' }, { path: '/m/b/IMG_2.JPG', message: 'Permission denied' }];

  it('groups by cause, shows the first 8 files, and retries exactly the listed files', () => {
    const { root, retried, button } = mount([...denied, ...missing]);
    const text = root.textContent ?? '';
    expect(text).toContain('12 files');
    expect(text.indexOf("10 files: The file isn't where Quenwick last saw it.")).toBeLessThan(text.indexOf("2 files: Linux isn't letting Quenwick change files"));
    expect(root.querySelectorAll('.q-meta-failed-files li')).toHaveLength(8);
    act(() => button('Show all 12')!.click());
    expect(root.querySelectorAll('.q-meta-failed-files li')).toHaveLength(12);
    act(() => button('Retry these 12 files')!.click());
    expect(retried).toEqual([[...denied, ...missing].map((f) => f.path)]);
  });

  it('one failure says why and offers to retry that file; an empty list shows nothing', () => {
    const { root, button } = mount(denied.slice(0, 1));
    expect(root.textContent).toContain("Why: Linux isn't letting Quenwick change files in this folder.");
    expect(button('Retry this file')).toBeDefined();
    expect(mount([]).root.innerHTML).toBe('');
  });
});
