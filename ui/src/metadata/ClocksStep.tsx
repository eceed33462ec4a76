// The camera clocks step: per camera, the offset from a photo of a reference
// clock (its QR code read when the photo shows Quenwick's clock) or from the
// zone the camera was set to, with the drift check; and how far from a track
// point a photo may still be matched.

import { useState } from 'preact/hooks';
import { dialog, errorText } from '../bridge';
import { readPhoto, scanVideos, thumbnails } from '../bridge/commands';
import { previewStill } from '../core/handoff';
import { activeFiles, baseName, type CameraGroup, type JobFile } from '../core/job';
import { addLog } from '../core/log';
import { job, updateJob } from '../core/state';
import { counted } from '../core/text';
import { SITE_ADDRESS } from '../core/windows';
import { formatOffset } from './clockTime';
import { clockOffset, driftNote, filesZone, zoneSeconds, zoneText, type ClockPhoto, type ClockReading } from './clocks';
import { joinPart, otherCamera, recordFor, setClock, splitCamera } from './clockStore';
import { baseId, dayOf } from './grouping';
import { findClockQr, jpegPixels } from './qr';
import { zoneChoices } from './zones';
import './metadata.css';

const COLOURS = ['#1F6FB2', '#D98E04', '#7A4FC4', '#0E8A7A', '#B23A48'];
const CLOCK_PAGE = `${SITE_ADDRESS}clock`;
const PICK_EXTENSIONS = [
  'iiq', 'dng', 'rwl', 'arw', 'sr2', 'srw', 'cr2', 'cr3', 'crw', 'nef', 'nrw', 'orf', 'pef', 'raf', 'rw2', 'gpr', 'mos', 'mef', 'erf', 'mrw',
  'fff', 'x3f', 'jpg', 'jpeg', 'heic', 'heif', 'hif', 'tif', 'tiff', 'eip',
];
/** A clip filmed of the clock is read by the clip scan, not as a still. */
const CLIP_EXTENSIONS = ['mp4', 'mov', 'mxf', 'r3d', 'nev', 'braw', 'crm'];

export function isClockClip(path: string): boolean {
  const dot = baseName(path).lastIndexOf('.');
  return dot > 0 && CLIP_EXTENSIONS.includes(baseName(path).slice(dot + 1).toLowerCase());
}

/** The QR readings shown under the clock photos while the page is open, by camera id, and each camera's newest choice. */
const readings = new Map<string, ClockReading>();
const choiceCount = new Map<string, number>();

/** Sets a camera's clock photo and tries to read the clock's QR code from it (silently). */
async function chooseClockPhoto(c: CameraGroup, f: ClockPhoto, rerender: () => void): Promise<void> {
  if (!f.captured) {
    void dialog.message(`${f.fileName} has no capture time, so it can't be used.`, { kind: 'error' });
    return;
  }
  const n = (choiceCount.get(c.id) ?? 0) + 1;
  choiceCount.set(c.id, n);
  readings.delete(c.id);
  const rec = recordFor(job.value, c);
  setClock(c, { clockPhoto: f, garminDate: rec.garminDate || f.captured.slice(0, 10).replaceAll(':', '-') });
  if (f.kind === 'video') return;
  try {
    // The photo's preview (made now when it has none), else the photo itself, at 2000 px.
    let preview = job.value.files.find((x) => x.path === f.path)?.preview ?? '';
    if (!preview && previewStill.value) preview = await previewStill.value(f.path).catch(() => '');
    if (choiceCount.get(c.id) !== n) return;
    const [jpeg] = await thumbnails([preview || f.path], 2000);
    if (!jpeg || choiceCount.get(c.id) !== n) return;
    const px = await jpegPixels(jpeg);
    const reading = px ? findClockQr(px) : null;
    if (!reading || choiceCount.get(c.id) !== n) return;
    readings.set(c.id, reading);
    setClock(c, { garminDate: reading.date, garminTime: reading.time, garminZone: reading.zone });
    addLog(`${f.fileName}: read the Quenwick clock in the photo, ${reading.date} ${reading.time} UTC${reading.zone}.`);
    rerender();
  } catch {
    // No preview or no code: the user types the time.
  }
}

function asClockPhoto(f: JobFile): ClockPhoto {
  return { path: f.path, fileName: f.name, captured: f.captured, ...(f.kind === 'clip' ? { kind: 'video' } : {}) };
}

async function chooseFile(c: CameraGroup, rerender: () => void): Promise<void> {
  const j = job.value;
  const path = await dialog.open({
    title: "Choose the photo of the GPS device's or phone's clock",
    defaultPath: j.folders[0],
    filters: [
      {
        name: 'Raw files and video clips',
        extensions: [...PICK_EXTENSIONS, ...CLIP_EXTENSIONS].flatMap((e) => [e, e.toUpperCase()]),
      },
    ],
  });
  if (!path) return;
  const inJob = j.files.find((f) => f.path === path);
  if (inJob) return chooseClockPhoto(c, asClockPhoto(inJob), rerender);
  try {
    if (isClockClip(path)) {
      const [clip] = await scanVideos([path]);
      await chooseClockPhoto(c, { path, fileName: clip?.fileName || baseName(path), captured: clip?.captured ?? '', kind: 'video' }, rerender);
      return;
    }
    const r = await readPhoto(path, j.kept.stillWrite === 'sidecar');
    if (!r) throw new Error("Couldn't read that file.");
    await chooseClockPhoto(c, { path: r.path, fileName: r.fileName, captured: r.captured ?? '', make: r.make, model: r.model, serial: r.serial }, rerender);
  } catch (e) {
    void dialog.message(errorText(e), { kind: 'error' });
  }
}

function ZoneSelect(props: { label: string; value: string; onChange: (z: string) => void }) {
  return (
    <label class="q-field">
      <span>{props.label}</span>
      <select value={props.value} onChange={(e) => props.onChange((e.target as HTMLSelectElement).value)}>
        {zoneChoices(props.value).map((z) => (
          <option key={z.value} value={z.value}>
            {z.label}
          </option>
        ))}
      </select>
    </label>
  );
}

function CameraBlock({ c, colour, files }: { c: CameraGroup; colour: string; files: JobFile[] }) {
  const [, setTick] = useState(0);
  const rerender = () => setTick((t) => t + 1);
  const [picking, setPicking] = useState(false);
  const j = job.value;
  const r = recordFor(j, c);
  const offset = clockOffset(r);
  const stills = files.filter((f) => f.kind === 'still').length;
  const clips = files.length - stills;
  const reading = readings.get(c.id);
  const zone = filesZone(files.map((f) => (f.tzOffsetMinutes === null ? null : zoneText(f.tzOffsetMinutes * 60)))) ?? zoneSeconds(r.garminZone) ?? 0;
  const drift = r.mode === 'photo' && offset !== null ? driftNote(offset, zone) : null;
  const days = [...new Set(files.map((f) => f.captured.slice(0, 10)).filter(Boolean))].sort();
  const [day, setDay] = useState(days[0] ?? '');
  const dayStills = files.filter((f) => f.kind === 'still' && f.captured.startsWith(day) && f.preview).sort((a, b) => (a.captured < b.captured ? -1 : 1)).slice(0, 120);
  const name = `q-clock-mode-${c.id}`;
  const other = otherCamera(j, c, r.clockPhoto);

  return (
    <section class="q-card q-clock" style={{ borderLeftColor: colour }} aria-label={c.label}>
      <header class="q-card-head">
        <h2>{c.label}</h2>
        <span class="q-muted">
          {[stills ? counted(stills, 'photo', 'photos') : '', clips ? counted(clips, 'clip', 'clips') : ''].filter(Boolean).join(', ')}
        </span>
      </header>
      <div class="q-meta-checks" role="radiogroup" aria-label={`How to set the clock of ${c.label}`}>
        <label class="q-check">
          <input type="radio" name={name} checked={r.mode === 'photo'} onChange={() => setClock(c, { mode: 'photo' })} />
          Photo of the GPS clock
        </label>
        <label class="q-check">
          <input type="radio" name={name} checked={r.mode === 'zone'} onChange={() => setClock(c, { mode: 'zone' })} />
          Camera clock was correct
        </label>
      </div>
      {r.mode === 'zone' ? (
        <ZoneSelect label="Time zone the camera was set to" value={r.cameraZone} onChange={(z) => setClock(c, { cameraZone: z })} />
      ) : (
        <>
          <div class="q-row">
            <button type="button" class="q-btn" onClick={() => setPicking(!picking)}>
              Pick from this camera's photos
            </button>
            <button type="button" class="q-btn" onClick={() => void chooseFile(c, rerender)}>
              {r.clockPhoto ? 'Choose a different file…' : 'Choose a file…'}
            </button>
            {r.clockPhoto && (
              <span>
                <span class="q-mono">{r.clockPhoto.fileName}</span> <span class="q-muted">camera time {r.clockPhoto.captured.slice(0, 19)}</span>
              </span>
            )}
          </div>
          {picking && (
            <div class="q-clock-picker">
              <select aria-label="Day" value={day} onChange={(e) => setDay((e.target as HTMLSelectElement).value)}>
                {days.map((d) => (
                  <option key={d} value={d}>
                    {d.replaceAll(':', '-')}
                  </option>
                ))}
              </select>
              {dayStills.length === 0 ? (
                <p class="q-muted">No previews for this day yet. They're being made in the background; or use Choose a file.</p>
              ) : (
                <ul class="q-clock-days">
                  {dayStills.map((f) => (
                    <li key={f.path}>
                      <button
                        type="button"
                        class="q-btn q-btn-small"
                        onClick={() => {
                          setPicking(false);
                          void chooseClockPhoto(c, asClockPhoto(f), rerender);
                        }}
                      >
                        {f.name} · {f.captured.slice(11, 19)}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </div>
          )}
          {other && <p class="q-warning">That photo came from a different camera ({other}).</p>}
          {r.clockPhoto &&
            (reading ? (
              <p>
                Read the time from the Quenwick clock in this photo:{' '}
                <strong>
                  {reading.date} {reading.time} (UTC{reading.zone})
                </strong>
                . Nothing to type.
              </p>
            ) : (
              <p class="q-muted">Read the date and time on the screen, then type them below.</p>
            ))}
          <div class="q-meta-grid">
            <label class="q-field">
              <span>Date on the GPS screen</span>
              <input type="date" value={r.garminDate} onInput={(e) => setClock(c, { garminDate: (e.target as HTMLInputElement).value })} />
            </label>
            <label class="q-field">
              <span>Time on the GPS screen</span>
              <input type="text" placeholder="14:32:07" value={r.garminTime} onInput={(e) => setClock(c, { garminTime: (e.target as HTMLInputElement).value })} />
            </label>
            <ZoneSelect label="Time zone it shows" value={r.garminZone} onChange={(z) => setClock(c, { garminZone: z })} />
            {r.clockPhoto?.kind === 'video' && (
              <label class="q-field">
                <span>Seconds into the clip when you read it</span>
                <input type="number" min="0" step="0.5" value={r.clipSeconds} onInput={(e) => setClock(c, { clipSeconds: (e.target as HTMLInputElement).value })} />
                <small class="q-muted">This is a clip: play it, pause on the GPS screen and note how many seconds in that is.</small>
              </label>
            )}
          </div>
        </>
      )}
      <p class="q-clock-offset">
        {offset === null ? (
          <span class="q-muted">Fill in the details above to work out this camera's offset.</span>
        ) : (
          <>
            <strong class="q-mono">{formatOffset(offset)}</strong> added to this camera's times to reach GPS time (UTC). This includes the camera's time
            zone, so a camera on Kenya time that ran 2 minutes fast shows −3h 02m 00s.
          </>
        )}
      </p>
      {drift && <p class={drift.warning ? 'q-warning' : 'q-muted'}>{drift.text}</p>}
      <SplitControls c={c} files={files} />
    </section>
  );
}

/** Splitting a camera whose clock was changed during the shoot, or joining a part back. */
function SplitControls({ c, files }: { c: CameraGroup; files: JobFile[] }) {
  const offered = [...new Set(files.map((f) => dayOf(f.captured)).filter(Boolean))].sort().slice(1);
  const [day, setDay] = useState('');
  if (baseId(c.id) !== c.id) {
    return (
      <div class="q-row">
        <button type="button" class="q-btn q-btn-quiet" onClick={() => joinPart(c)}>
          Join this part back
        </button>
      </div>
    );
  }
  if (offered.length === 0) return null;
  const chosen = day || offered[0]!;
  return (
    <div class="q-row q-clock-split">
      <span class="q-muted">Clock changed during the shoot? Split from</span>
      <select aria-label={`Split ${c.label} from`} value={chosen} onChange={(e) => setDay((e.target as HTMLSelectElement).value)}>
        {offered.map((d) => (
          <option key={d} value={d}>
            {d}
          </option>
        ))}
      </select>
      <button type="button" class="q-btn q-btn-small" onClick={() => splitCamera(c, chosen)}>
        Split this camera
      </button>
    </div>
  );
}

export function ClocksStep() {
  const j = job.value;
  const files = activeFiles(j);
  const groups = j.cameras
    .map((c) => ({ c, files: files.filter((f) => f.camera === c.id) }))
    .filter((g) => g.files.length > 0)
    .sort((a, b) => b.files.length - a.files.length);
  const gap = typeof j.kept.maxGapMin === 'number' ? j.kept.maxGapMin : 30;
  return (
    <div class="q-meta-step">
      <p class="q-lede">
        Each camera's clock, so its photos can be placed from the GPS track. Easiest: open {CLOCK_PAGE} on a phone and photograph it with this
        camera. Quenwick reads the exact time from the QR code, so there's nothing to type.
      </p>
      {groups.map((g, i) => (
        <CameraBlock key={g.c.id} c={g.c} colour={COLOURS[i % COLOURS.length]!} files={g.files} />
      ))}
      <label class="q-clock-gap">
        Match photos up to{' '}
        <input
          type="number"
          min="1"
          max="720"
          aria-label="Minutes from the nearest track point"
          value={gap}
          onChange={(e) => {
            const v = Number((e.target as HTMLInputElement).value);
            const next = !Number.isFinite(v) || v === 0 ? 30 : Math.min(720, Math.max(1, Math.round(v)));
            updateJob((x) => ({ ...x, kept: { ...x.kept, maxGapMin: next } }));
          }}
        />{' '}
        minutes from the nearest track point
      </label>
    </div>
  );
}
