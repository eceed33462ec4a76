import { render } from 'preact';
import { act } from 'preact/test-utils';
import { describe, expect, it } from 'vitest';
import { CardsTab, exampleName, type CardsTabProps } from './CardsTab';
import { normaliseConvention } from './naming';

function mount(props: Partial<CardsTabProps>) {
  const changes: Parameters<CardsTabProps['onChange']>[0][] = [];
  const root = document.createElement('div');
  document.body.append(root);
  act(() => render(<CardsTab editable onChange={(g) => changes.push(g)} {...props} />, root));
  const field = (label: string) => [...root.querySelectorAll('label')].find((l) => l.textContent?.trim().startsWith(label))?.querySelector('input, select') as HTMLInputElement;
  const change = (el: HTMLInputElement | HTMLSelectElement, value: string) =>
    act(() => {
      el.value = value;
      el.dispatchEvent(new Event('change', { bubbles: true }));
    });
  return { root, changes, field, change };
}

describe('the Cards tab', () => {
  it('without a naming object says what cards are named, and adds only the group that is edited', () => {
    const { root, changes, field, change } = mount({ offload: { copies: 3 } });
    expect(root.textContent).toContain('Not set: cards are named {date:YYYY-MM-DD}/{card}_{counter:2}. Fill in the template to use the production\'s own.');
    change(field('Checksum'), 'md5');
    expect(changes.at(-1)).toEqual({ offload: { copies: 3, fullVerify: true, algorithm: 'md5' } });
    change(field('Template'), ' {camera}_{counter:3} ');
    const last = changes.at(-1)!;
    expect(last.naming?.template).toBe('{camera}_{counter:3}');
    expect(last.offload).toEqual({ copies: 3, fullVerify: true, algorithm: 'xxh64' });
  });

  it('a pack without copy rules gets none from a naming edit', () => {
    const { changes, field, change } = mount({ naming: { template: '{card}_{counter}' } });
    change(field('Series code'), ' MOOR ');
    expect(changes.at(-1)).toEqual({ naming: expect.objectContaining({ codes: expect.objectContaining({ series: 'MOOR' }) }) });
    expect('offload' in changes.at(-1)!).toBe(false);
  });

  it('the example names a made-up card and lists the advice once', () => {
    const { root } = mount({ naming: { template: '{camera}_{operator}_{date:YYYY}_{counter:2}', codes: { operators: [{ code: 'JB', name: 'Jo Bell' }] } }, shootNumber: 4 });
    const year = new Date().getUTCFullYear();
    expect(root.textContent).toContain(`A_JB_${year}_01`);
    expect(root.textContent).toContain('a card from camera A, Jo Bell, shot today');
    expect(root.textContent).not.toContain('Worth a look');
  });

  it('read-only when the editor is', () => {
    const { root } = mount({ editable: false, naming: {} });
    expect([...root.querySelectorAll('input, select, button')].every((el) => (el as HTMLInputElement).disabled)).toBe(true);
  });

  it('an example that comes out empty reads "…" and its problems are worth a look', () => {
    const ex = exampleName(normaliseConvention({ template: '{series}' }), 'UTC', undefined, new Date());
    expect(ex.path).toBe('…');
    expect(ex.problems).toEqual(['The production pack has no series code.']);
  });
});
