// The "Cards" tab of the production pack editor: the pack's copy rules and its naming
// convention, with a made-up card's name as the example and the convention's advice. The
// host (the pack editor) owns the pack; this tab hands back both groups in normalised form,
// and never adds a group the pack doesn't have until one of its own fields is edited.

import { checkConvention, DEFAULT_TEMPLATE, nameCard, normaliseConvention, type Camera, type Episode, type NamingConvention, type Operator } from './naming';
import { ALGORITHMS, COPY_TOOLS, normaliseCopyRules, type CopyRules } from './settings';
import './offload.css';
import './cards-tab.css';

export interface CardsTabProps {
  naming?: unknown;
  offload?: unknown;
  timeZone?: string;
  shootNumber?: number;
  editable: boolean;
  onChange: (groups: { naming?: NamingConvention; offload?: CopyRules }) => void;
}

const TEMPLATE_HINT =
  'Tokens: {series} {production} {episode} {shoot:2} {date:YYYYMMDD} {camera} {camera:folder} {operator} {location} {unit} {station} {reel} {card} {counter:2}. / starts a folder; [ ] drops a part whose token is empty.';

/** The example card's name and its line, as the tab shows them. */
export function exampleName(conv: NamingConvention, timeZone: string | undefined, shootNumber: number | undefined, now: Date) {
  const camera = conv.codes.cameras[0]?.code || 'A';
  const operator = conv.codes.operators[0];
  const name = nameCard(
    conv,
    { id: 'preview', timeZone: timeZone || 'UTC', ...(shootNumber !== undefined ? { number: shootNumber } : {}), ...(conv.episode ? { episode: conv.episode } : {}) },
    { firstClip: now.toISOString(), cameraCode: camera, operatorCode: operator?.code || 'XX', reel: 'A001', volumeName: 'A001' },
    [],
  );
  const from = conv.codes.cameras[0]?.code || 'camera A';
  const who = operator ? `, ${operator.name || operator.code}` : '';
  return { path: name.path || '…', line: `a card from ${from}${who}, shot today`, problems: name.problems.map((p) => p.message) };
}

export function CardsTab({ naming, offload, timeZone, shootNumber, editable, onChange }: CardsTabProps) {
  const hasNaming = typeof naming === 'object' && naming !== null;
  const hasRules = typeof offload === 'object' && offload !== null;
  const conv = normaliseConvention(naming);
  const rules = normaliseCopyRules(offload);
  const off = !editable;

  const editNaming = (change: (c: NamingConvention) => void) => {
    const next = structuredClone(conv);
    change(next);
    onChange({ naming: normaliseConvention(next), ...(hasRules ? { offload: rules } : {}) });
  };
  const editRules = (change: Partial<CopyRules>) => {
    const next = { ...rules, ...change };
    if (change.tool === undefined && 'tool' in change) delete next.tool;
    onChange({ offload: normaliseCopyRules(next), ...(hasNaming ? { naming: conv } : {}) });
  };

  const example = exampleName(conv, timeZone, shootNumber, new Date());
  const advice = [...new Set([...checkConvention(conv), ...example.problems])];
  const value = (e: Event) => (e.target as HTMLInputElement | HTMLSelectElement).value;

  return (
    <div class="q-off-cards-tab">
      <section aria-labelledby="q-off-copy-rules">
        <h3 id="q-off-copy-rules">How cards are copied</h3>
        <div class="q-off-settings-grid">
          <label class="q-off-field">
            Copy tool
            <select value={rules.tool ?? ''} disabled={off} onChange={(e) => editRules({ tool: (value(e) || undefined) as CopyRules['tool'] })}>
              <option value="">The crew's choice</option>
              {COPY_TOOLS.filter((t) => t.id !== 'later').map((t) => (
                <option key={t.id} value={t.id}>
                  {t.name}
                </option>
              ))}
            </select>
          </label>
          <label class="q-off-field">
            Copies before a card is Safe to format
            <select value={String(rules.copies)} disabled={off} onChange={(e) => editRules({ copies: Number(value(e)) })}>
              {[2, 3].map((n) => (
                <option key={n} value={String(n)}>
                  {n} separate drives
                </option>
              ))}
            </select>
          </label>
          <label class="q-off-field">
            Checksum
            <select value={rules.algorithm} disabled={off} onChange={(e) => editRules({ algorithm: value(e) as CopyRules['algorithm'] })}>
              {ALGORITHMS.map((a) => (
                <option key={a} value={a}>
                  {a.toUpperCase()}
                </option>
              ))}
            </select>
          </label>
        </div>
        <label class="q-off-check">
          <input type="checkbox" checked={rules.fullVerify} disabled={off} onChange={(e) => editRules({ fullVerify: (e.target as HTMLInputElement).checked })} /> Re-read
          the card after copying
        </label>
        <p class="q-off-muted q-off-small">
          A production that requires another tool keeps Quenwick's own offload switched off for this shoot; Quenwick still reads that tool's MHL.
        </p>
      </section>

      <section aria-labelledby="q-off-naming">
        <h3 id="q-off-naming">Naming convention</h3>
        {!hasNaming && (
          <p class="q-off-muted">Not set: cards are named {DEFAULT_TEMPLATE}. Fill in the template to use the production's own.</p>
        )}
        <label class="q-off-field">
          Template
          <input
            type="text"
            spellcheck={false}
            disabled={off}
            value={hasNaming ? conv.template : ''}
            placeholder="{camera:folder}/{series}_{episode}{shoot:2}_{camera}_{operator}_{date:YYYYMMDD}_{counter:2}"
            onChange={(e) => editNaming((c) => (c.template = value(e)))}
          />
          <span class="q-off-muted q-off-small">{TEMPLATE_HINT}</span>
        </label>
        <div class="q-off-settings-grid">
          <label class="q-off-field">
            Series code
            <input type="text" disabled={off} value={conv.codes.series ?? ''} onChange={(e) => editNaming((c) => (c.codes.series = value(e)))} />
          </label>
          <label class="q-off-field">
            Production code
            <input type="text" disabled={off} value={conv.codes.production ?? ''} onChange={(e) => editNaming((c) => (c.codes.production = value(e)))} />
          </label>
          <label class="q-off-field">
            This shoot's episode
            <select value={conv.episode ?? ''} disabled={off} onChange={(e) => editNaming((c) => (c.episode = value(e) || undefined))}>
              <option value="">None</option>
              {conv.codes.episodes
                .filter((ep) => ep.code)
                .map((ep) => (
                  <option key={ep.code} value={ep.code}>
                    {ep.title ? `${ep.code} · ${ep.title}` : ep.code}
                  </option>
                ))}
            </select>
          </label>
          <label class="q-off-field">
            Counter digits
            <select value={String(conv.counter.digits)} disabled={off} onChange={(e) => editNaming((c) => (c.counter.digits = Number(value(e))))}>
              {[1, 2, 3, 4].map((n) => (
                <option key={n} value={String(n)}>
                  {n}
                </option>
              ))}
            </select>
          </label>
          <label class="q-off-field">
            Counter runs
            <select value={conv.counter.scope} disabled={off} onChange={(e) => editNaming((c) => (c.counter.scope = value(e) as NamingConvention['counter']['scope']))}>
              <option value="camera-day">per camera per day</option>
              <option value="camera-shoot">per camera per shoot</option>
              <option value="camera-series">per camera per series</option>
            </select>
          </label>
          <label class="q-off-field">
            Date
            <select value={conv.dateBasis} disabled={off} onChange={(e) => editNaming((c) => (c.dateBasis = value(e) as NamingConvention['dateBasis']))}>
              <option value="shoot-day">Shoot day</option>
              <option value="clip-date">The first clip's date</option>
            </select>
          </label>
          <label class="q-off-field">
            Shoot day starts
            <input type="text" disabled={off} value={hasNaming ? conv.dayStart : ''} placeholder="04:00" onChange={(e) => editNaming((c) => (c.dayStart = value(e) || '04:00'))} />
          </label>
        </div>
        <label class="q-off-check">
          <input type="checkbox" checked={conv.counter.always} disabled={off} onChange={(e) => editNaming((c) => (c.counter.always = (e.target as HTMLInputElement).checked))} />{' '}
          Every card gets a counter, from 01
        </label>

        <CodeTable<Camera>
          title="Cameras"
          add="Add a camera"
          off={off}
          rows={conv.codes.cameras}
          columns={[
            ['Code', (r) => r.code, (r, v) => (r.code = v)],
            ['Folder', (r) => r.folder ?? '', (r, v) => (r.folder = v)],
            ['Model', (r) => r.model ?? '', (r, v) => (r.model = v)],
            ['Serial numbers', (r) => r.serials.join(', '), (r, v) => (r.serials = v.split(',').map((s) => s.trim()).filter(Boolean))],
          ]}
          blank={() => ({ code: '', serials: [] })}
          edit={(rows) => editNaming((c) => (c.codes.cameras = rows))}
        />
        <CodeTable<Operator>
          title="Operators"
          add="Add an operator"
          off={off}
          rows={conv.codes.operators}
          columns={[
            ['Code', (r) => r.code, (r, v) => (r.code = v)],
            ['Name (as in Field)', (r) => r.name ?? '', (r, v) => (r.name = v)],
          ]}
          blank={() => ({ code: '' })}
          edit={(rows) => editNaming((c) => (c.codes.operators = rows))}
        />
        <CodeTable<Episode>
          title="Episodes"
          add="Add an episode"
          off={off}
          rows={conv.codes.episodes}
          columns={[
            ['Code', (r) => r.code, (r, v) => (r.code = v)],
            ['Number', (r) => r.number ?? '', (r, v) => (r.number = v)],
            ['Title', (r) => r.title ?? '', (r, v) => (r.title = v)],
            ['Production no.', (r) => r.productionNumber ?? '', (r, v) => (r.productionNumber = v)],
          ]}
          blank={() => ({ code: '', traffic: {} })}
          edit={(rows) => editNaming((c) => (c.codes.episodes = rows))}
        />
      </section>

      <section aria-labelledby="q-off-example">
        <h3 id="q-off-example">Example</h3>
        <p>
          <code>{example.path}</code> <span class="q-off-muted">{example.line}</span>
        </p>
        {advice.length > 0 && (
          <>
            <h3>Worth a look</h3>
            <ul class="q-off-problems">
              {advice.map((a) => (
                <li key={a}>{a}</li>
              ))}
            </ul>
          </>
        )}
      </section>
    </div>
  );
}

type Column<T> = [string, (row: T) => string, (row: T, value: string) => void];

function CodeTable<T>({ title, add, rows, columns, blank, edit, off }: { title: string; add: string; rows: T[]; columns: Column<T>[]; blank: () => T; edit: (rows: T[]) => void; off: boolean }) {
  return (
    <div class="q-off-code-table">
      <h3>{title}</h3>
      {rows.length > 0 && (
        <table>
          <thead>
            <tr>
              {columns.map(([name]) => (
                <th key={name}>{name}</th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, i) => (
              <tr key={i}>
                {columns.map(([name, get, set]) => (
                  <td key={name}>
                    <input
                      type="text"
                      aria-label={`${title} ${i + 1} ${name}`}
                      disabled={off}
                      value={get(row)}
                      onChange={(e) => {
                        const next = rows.map((r) => structuredClone(r));
                        set(next[i]!, (e.target as HTMLInputElement).value);
                        edit(next);
                      }}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" class="q-btn q-btn-small" disabled={off} onClick={() => edit([...rows, blank()])}>
        {add}
      </button>
    </div>
  );
}
