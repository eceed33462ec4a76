// Four clips every timeline format is checked on: two 4K clips at 25 fps with a sound file
// between them, and an HD clip at 29.97 fps with a drop-frame time code.
import type { ClipExportRecord } from '../record';
import { exportRecord } from './clips';

export const GOLDEN_CLIPS: ClipExportRecord[] = [
  exportRecord({
    path: '/media/Card 1/#A001.mov',
    width: 3840,
    height: 2160,
    rating: 4,
    keywords: ['Masai Mara, Kenya', 'lion'],
    description: 'Lion <pride> & "cubs"',
    location: 'Masai Mara',
    country: 'Kenya',
    lat: -1.4061,
    lon: 35.0112,
    creator: 'Ann Lee',
    copyright: '© 2025 Ann Lee',
    job: 'Rift',
    shots: [
      { start: 2, end: 2, text: 'lion walks' },
      { start: 10, end: 12, text: 'past the end' },
      { start: 1, end: 3, text: '' },
    ],
  }),
  exportRecord({ path: '/media/Sound/SC1_T3.WAV', audioOnly: true, width: 0, height: 0, audioChannels: 0, audioRate: 0, timecode: '10:00:00:00', frames: 50, scene: '1', take: '3' }),
  exportRecord({ path: '/media/Card 1/A002.mov', width: 3840, height: 2160, timecode: null, frames: 250, hasAudio: false, audioChannels: 0, area: 'Talek' }),
  exportRecord({ path: '/media/Card 2/B001.mp4', fpsNum: 30000, fpsDen: 1001, timecode: '01:00:00;00', frames: 300, description: 'bell\u0007 rings\tnow', audioChannels: 4, rating: 5 }),
];
