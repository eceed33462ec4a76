import { describe, expect, it } from 'vitest';
import {
  checkConvention,
  cleanLevel,
  clonePath,
  defaultConvention,
  nameBatch,
  nameCard,
  normaliseConvention,
  parseTemplate,
  type CardFacts,
  type RollRecord,
  type ShootContext,
} from './naming';

const shoot: ShootContext = { id: 'local', timeZone: 'Europe/Berlin', number: 7 };
// 02:30 in Berlin on 12 March 2026 (UTC+1).
const card: CardFacts = { firstClip: '2026-03-12T01:30:00.000Z', volumeName: 'A001' };
const conv = (over: Record<string, unknown> = {}) => normaliseConvention({ ...defaultConvention(), ...over });
const rec = (name: string, over: Partial<RollRecord> = {}): RollRecord => ({ name, camera: 'A001', shoot: 'local', day: '2026-03-11', counter: 1, ...over });

describe('naming a card', () => {
  const cases: { name: string; template?: string; over?: Record<string, unknown>; facts?: Partial<CardFacts>; ctx?: Partial<ShootContext>; records?: RollRecord[]; path: string; problems?: string[] }[] = [
    { name: 'before the day start belongs to the previous day', path: '2026-03-11/A001_01' },
    { name: 'a second card of the camera that day counts on', records: [rec('2026-03-11/A001_01')], path: '2026-03-11/A001_02' },
    { name: 'clip date ignores the day start', over: { dateBasis: 'clip-date' }, path: '2026-03-12/A001_01' },
    { name: 'an optional group without its operator is left out', template: '{card}[_{operator}]_{counter:2}', path: 'A001_01' },
    {
      name: 'the operator outside a group is required',
      template: '{card}_{operator}_{counter:2}',
      path: 'A001__01',
      problems: ["Who shot this card? Field's card log doesn't say. Choose the operator."],
    },
    { name: 'an optional token is skipped', template: '{card}{operator?}_{counter:2}', path: 'A001_01' },
    { name: 'counter off: the first card has none', template: '{card}[_{counter:2}]', over: { counter: { always: false } }, path: 'A001' },
    { name: 'counter off: the second card gets _02', template: '{card}[_{counter:2}]', over: { counter: { always: false } }, records: [rec('A001')], path: 'A001_02' },
    { name: 'a taken name moves the counter on, across shoots', records: [rec('2026-03-11/a001_01', { shoot: 'other', camera: 'B' })], path: '2026-03-11/A001_02' },
    {
      name: 'a taken name without a counter',
      template: '{card}',
      records: [rec('A001')],
      path: 'A001',
      problems: ['A001 has already been used on this production, and the name has no counter to move on.'],
    },
    { name: 'a reserved level gets a mark', template: '{card}', facts: { volumeName: 'con' }, path: 'con_' },
    { name: 'a reserved level with an ending', template: '{card}', facts: { volumeName: 'LPT1.txt' }, path: 'LPT1_.txt' },
    { name: 'a colon in a value', template: '{card}_{counter}', facts: { volumeName: 'A:1' }, path: 'A-1_01' },
    { name: 'date formats', template: '{date:YYYY}/{date:DD.MM.YY}/{card}_{counter}', path: '2026/11.03.26/A001_01' },
    { name: 'shoot number padded', template: '{shoot:3}_{card}_{counter}', path: '007_A001_01' },
    { name: 'modifiers', template: '{card|lower}_{counter}', facts: { volumeName: 'Card One' }, path: 'card one_01' },
    { name: 'snake and nospace', template: '{card|snake}-{card|nospace}_{counter}', facts: { volumeName: ' B  cam 2 ' }, path: 'B_cam_2-Bcam2_01' },
    {
      name: 'an unknown time zone gives the day problem',
      ctx: { timeZone: 'Mars/Olympus' },
      path: '/A001_',
      problems: [
        "The first clip's time (2026-03-12T01:30:00.000Z) or the shoot's time zone (Mars/Olympus) couldn't be read.",
        '{date:YYYY-MM-DD} has no value.',
        '{counter:2} has no value.',
      ],
    },
    {
      name: 'a camera not in the table',
      template: '{camera}_{counter}',
      over: { codes: { cameras: [{ code: 'A', serials: ['123'] }] } },
      facts: { cameraSerial: '999' },
      path: '_01',
      problems: ["This card's camera (serial 999) isn't in the production's camera table. Choose the camera, and it's remembered.", 'Choose the camera.'],
    },
    { name: 'a camera found by its serial', template: '{camera:folder}/{camera}_{counter}', over: { codes: { cameras: [{ code: 'B', folder: 'B-CAM', serials: [' x12 '] }] } }, facts: { cameraSerial: 'X12' }, path: 'B-CAM/B_01' },
  ];
  it.each(cases)('$name', ({ template, over, facts, ctx, records, path, problems }) => {
    const c = conv({ ...(template ? { template } : {}), ...over });
    const name = nameCard(c, { ...shoot, ...ctx }, { ...card, ...facts }, records ?? []);
    expect(name.path).toBe(path);
    expect(name.problems.map((p) => p.message)).toEqual(problems ?? []);
    expect(name.ok).toBe(!problems);
    if (!problems) expect(name.record?.name).toBe(path);
  });

  it('two cards of one camera and day named together get 01 and 02', () => {
    const names = nameBatch(conv(), shoot, [card, card], []);
    expect(names.map((n) => n.path)).toEqual(['2026-03-11/A001_01', '2026-03-11/A001_02']);
  });

  it('a name over 160 characters is not ok', () => {
    const name = nameCard(conv({ template: '{card}/{card}_{counter}' }), shoot, { ...card, volumeName: 'x'.repeat(90) }, []);
    expect(name.ok).toBe(false);
    expect(name.problems.map((p) => p.message)).toEqual(["The name is 184 characters; keep it under 160 so the card's own folders still fit on every drive."]);
  });

  it('stops after 10,000 moves on a full table', () => {
    const records = Array.from({ length: 10_001 }, (_, i) => rec(`A001_${String(i + 1).padStart(2, '0')}`, { camera: 'other' }));
    const name = nameCard(conv({ template: '{card}_{counter}' }), shoot, card, records);
    expect(name.ok).toBe(false);
    expect(name.counter).toBe(10_001);
    expect(name.problems[0]?.message).toContain('has already been used on this production');
  });

  it('an empty level makes the name not ok', () => {
    const name = nameCard(conv({ template: '{card}/ ./x' }), shoot, card, []);
    expect(name.problems.map((p) => p.message)).toContain('Folder level 2 of the name came out empty.');
    expect(name.ok).toBe(false);
  });
});

describe('the template language', () => {
  it.each([
    ['{card', ['A "{" at position 1 isn\'t closed.']],
    ['ab]{card}', ['A "]" at position 3 has no "[".']],
    ['[a/{card}]', ["A folder break (/) can't be inside [ ]."]],
    ['x[{card}', ['A "[" isn\'t closed.']],
    ['{cam}', ["{cam} isn't a token Quenwick knows."]],
    ['{card|shout}', ['"|shout" in {card|shout} isn\'t a change Quenwick knows (upper, lower, snake, nospace).']],
    ['{ card : x | upper ? }', []],
  ])('%s', (template, problems) => {
    expect(parseTemplate(template).problems.map((p) => p.message)).toEqual(problems);
  });

  it('an unclosed group loses its contents', () => {
    expect(parseTemplate('a[b').nodes).toEqual([{ kind: 'text', text: 'a' }]);
  });
});

describe('checking a convention', () => {
  it('gives each advice in order', () => {
    const c = normaliseConvention({
      template: '{date:YYYY-XX}{shoot:x}',
      counter: { always: false },
      dayStart: '4am',
      codes: { cameras: [{ code: 'a', serials: ['1'] }, { code: 'A', serials: ['1 '] }], operators: [{ code: 'jo' }, { code: 'JO' }] },
    });
    expect(checkConvention(c)).toEqual([
      "Without {counter} (or the camera's {reel}) two cards could get the same name. Quenwick would stop rather than replace anything, but add {counter}.",
      "The name doesn't say which camera: cards from two cameras could get the same name.",
      'When the first card has no counter, put the counter and its separator in [ ], e.g. [_{counter:2}].',
      'The shoot day start "4am" should be a time like 04:00.',
      '{date:YYYY-XX} should be made of YYYY, YY, MM, DD and - _ .',
      '{shoot:x} should give a number of digits, e.g. {shoot:2}.',
      'Camera A is listed twice.',
      'Operator JO is listed twice.',
      'Serial number 1 is listed twice.',
    ]);
    expect(checkConvention(defaultConvention())).toEqual([]);
  });
});

describe('normalising and cleaning', () => {
  it('takes defaults for wrong fields', () => {
    expect(normaliseConvention({ template: '  ', counter: { digits: 'x', always: 0, scope: 'x' }, dayStart: 5 })).toEqual(defaultConvention());
    expect(normaliseConvention({ counter: { digits: 0 } }).counter.digits).toBe(1);
    expect(normaliseConvention({ counter: { digits: 9 } }).counter.digits).toBe(6);
    expect(normaliseConvention({ counter: { digits: 2.5 } }).counter.digits).toBe(2);
    expect(normaliseConvention(null)).toEqual(defaultConvention());
  });

  it('cleans a folder level', () => {
    expect(cleanLevel('  a<b>c|d?e*f\u0001 .. ')).toBe('a-b-c-d-e-f-');
    expect(cleanLevel('x'.repeat(99) + ' y')).toBe('x'.repeat(99));
    expect(cleanLevel('e\u0301')).toBe('\u00e9');
  });

  it.each([
    ['A001', undefined, 'A001'],
    ['Drive: one', 'My/Project', 'My_Project/Drive_ one'],
    ['...', undefined, 'Clone'],
    ['x'.repeat(130), '', 'x'.repeat(120)],
  ])('clone path of %s', (name, project, path) => {
    expect(clonePath(name, project)).toBe(path);
  });
});
