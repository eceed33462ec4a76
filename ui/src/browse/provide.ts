// Hands the frame the job's browse view: its pictures, touch-up and JPEG export.
import { provideScreen } from '../core/handoff';
import { BrowseScreen } from './BrowseScreen';

provideScreen('browse', BrowseScreen);
