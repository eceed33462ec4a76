// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { defaultTipsState, parseTipsState, reloadTipsState, tipsState, TIPS_ITEM, type TipsState } from '../settings/tips';
import { setTipsOn, showTipsAgain } from '../settings/tips';
import { markShown, mayShowTip, pickTip, tipDone, tipShown } from './tips';

const day = (iso: string) => Date.parse(iso);

describe('tips state', () => {
  it.each([
    ['missing', null],
    ['not JSON', '{'],
    ['not an object', '[1,2]'],
    ['a number', '7'],
  ])('is on with nothing shown when the item is %s', (_name, text) => {
    expect(parseTipsState(text)).toEqual(defaultTipsState());
  });

  it('counts anything but false as on', () => {
    expect(parseTipsState('{"on":"no"}').on).toBe(true);
    expect(parseTipsState('{"on":false}').on).toBe(false);
  });

  it('is rewritten in local storage on every change and read back', () => {
    localStorage.removeItem(TIPS_ITEM);
    reloadTipsState();
    tipShown('desk.offload', day('2024-05-01T10:00:00Z'));
    tipDone('desk.offload');
    setTipsOn(false);
    expect(JSON.parse(localStorage.getItem(TIPS_ITEM)!)).toEqual({
      on: false,
      done: ['desk.offload'],
      shown: { 'desk.offload': day('2024-05-01T10:00:00Z') },
      day: '2024-05-01',
      count: 1,
    });
    showTipsAgain();
    reloadTipsState();
    expect(tipsState.value).toEqual(defaultTipsState());
  });
});

describe('which tip shows', () => {
  let s: TipsState;
  beforeEach(() => {
    s = defaultTipsState();
  });

  it('shows no fourth new tip on one day, but a tip shown before comes back on later days', () => {
    const monday = day('2024-05-06T08:00:00Z');
    s = { ...s, day: '2024-05-06', count: 3 };
    expect(mayShowTip(s, 'desk.offload', monday)).toBe(false);
    s = { ...s, shown: { 'desk.offload': day('2024-05-05T08:00:00Z') } };
    expect(mayShowTip(s, 'desk.offload', monday)).toBe(true);
    expect(mayShowTip(s, 'desk.phone', monday)).toBe(false);
    expect(mayShowTip(s, 'desk.phone', day('2024-05-07T00:00:01Z'))).toBe(true);
  });

  it('records and counts only the first showing, starting the count afresh on a new day', () => {
    const t1 = day('2024-05-06T08:00:00Z');
    let next = markShown({ ...s, day: '2024-05-05', count: 3 }, 'desk.phone', t1);
    expect(next).toMatchObject({ day: '2024-05-06', count: 1, shown: { 'desk.phone': t1 } });
    expect(markShown(next, 'desk.phone', t1 + 1000)).toBe(next);
  });

  it('takes the first offered tip whose condition holds and that may show', () => {
    const now = day('2024-05-06T08:00:00Z');
    expect(pickTip(s, [['desk.offload', false], ['desk.phone', true]], now)?.id).toBe('desk.phone');
    expect(pickTip({ ...s, done: ['desk.phone'] }, [['desk.phone', true]], now)).toBeNull();
    expect(pickTip({ ...s, on: false }, [['desk.offload', true]], now)).toBeNull();
    expect(pickTip(s, [['no.such.tip', true]], now)).toBeNull();
  });
});
