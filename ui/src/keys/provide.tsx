// The Gemini key screen, with its rail row (the key's status) and its palette entry.
import { provideRailEntry, providePaletteEntry, provideScreen } from '../core/handoff';
import { IconKey } from '../core/Icons';
import { keyStatus, paletteOpen, screen } from '../core/state';
import { KeyScreen } from './KeyScreen';

provideScreen('settings', KeyScreen);
provideRailEntry({
  id: 'gemini-key',
  label: 'Gemini key',
  icon: () => <IconKey />,
  screen: 'settings',
  status: () => (keyStatus.value.saved ? { text: `ending ${keyStatus.value.ending ?? ''}`, tone: 'ok' } : { text: 'Not set up', tone: 'warning' }),
});
providePaletteEntry({
  id: 'gemini-key',
  section: 'Settings',
  title: 'Gemini key',
  run: () => {
    paletteOpen.value = false;
    screen.value = 'settings';
  },
});
