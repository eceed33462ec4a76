// The Gemini key screen, opened by the rail's "Gemini key" row and the palette's entry.
import { provideScreen } from '../core/handoff';
import { KeyScreen } from './KeyScreen';

provideScreen('settings', KeyScreen);
