// A job of a few days in the field for the browser tests: two stills cameras and a cinema
// camera, positions of every kind, tags in every state. The page takes it through
// window.__quenwickTestJob, which only a page on the loopback host reads.
export function seedJob(n = 250, jobFilePath = '') {
  const cameras = [
    { id: 'iq4', label: 'Phase One IQ4 150MP', clockOffsetSeconds: 3909, clockMode: 'track' },
    { id: 'sl2', label: 'Leica SL2-S', clockOffsetSeconds: null, clockMode: null },
    { id: 'fx6', label: 'Sony FX6', clockOffsetSeconds: 0, clockMode: 'track' },
  ];
  const places = [
    { named: 'Sabi Sand', location: 'Sabi Sand', city: 'Hazyview', state: 'Mpumalanga', country: 'South Africa' },
    { location: 'Kruger Gate', city: 'Skukuza', state: 'Mpumalanga', country: 'South Africa' },
    null,
  ];
  const kw = ['elephant', 'herd', 'dust', 'golden hour', 'waterhole', 'acacia', 'lion', 'savanna'];
  const files = [];
  for (let i = 0; i < n; i++) {
    const cam = cameras[i % 10 === 9 ? 2 : i % 3 === 0 ? 1 : 0];
    const clip = cam.id === 'fx6';
    const day = 1 + Math.floor((i * 3) / n);
    const hh = String(6 + (i % 12)).padStart(2, '0');
    const mm = String(i % 60).padStart(2, '0');
    const name = clip ? `A001C${String(i).padStart(3, '0')}_240501.MXF` : cam.id === 'sl2' ? `L100${String(1000 + i)}.DNG` : `CF0${String(12000 + i)}.IIQ`;
    const pos = i % 7 === 0 ? null : { lat: -24.75 + i * 0.0011, lon: 31.42 + i * 0.0007, source: i % 5 === 0 ? 'track' : i % 11 === 0 ? 'pin' : i % 4 === 0 ? 'saved' : 'camera', ...(i % 11 === 0 ? { pinName: 'Dam hide' } : {}) };
    const tagged = i % 6 !== 5;
    files.push({
      path: `/media/card/DCIM/10${day}DAY/${name}`,
      name,
      kind: clip ? 'clip' : 'still',
      captured: `2024:05:0${day} ${hh}:${mm}:0${i % 10}`,
      tzOffsetMinutes: clip ? 120 : null,
      camera: cam.id,
      position: pos,
      place: pos ? places[i % 3] : null,
      tag: tagged ? { keywords: kw.slice(i % 4, (i % 4) + 2 + (i % 5)), caption: i % 3 ? 'Breeding herd crossing the river at dawn' : '', headline: '', rating: i % 5, approved: i % 3 === 0, written: i % 9 === 0, error: i % 37 === 0 ? 'The service answered 429: quota used up.' : '' } : null,
      keywordsInFile: i % 6 === 5 ? ['wildlife', 'Africa'] : [],
      speechSummary: '',
      preview: '',
      hasSound: clip,
      transcript: '',
    });
  }
  return {
    folders: ['/media/card/DCIM'],
    reference: 'Sabi Sand, May',
    client: 'Wild Frontiers',
    files,
    cameras,
    tracks: [{ name: 'sabi-day1.gpx', kind: 'gpx', points: 4211 }],
    pins: [{ name: 'Dam hide', lat: -24.8, lon: 31.5 }],
    leftOut: [files[3].path],
    exportsFolder: '',
    previewsFolder: '',
    jobFilePath,
  };
}

// Opens the page with the job seeded: the init script runs before the page's own scripts.
export async function seedPage(context, page, job) {
  await context.addInitScript((j) => {
    window.__quenwickTestJob = j;
  }, job);
  await page.reload();
  await page.waitForFunction(() => window.quenwick !== undefined);
}
