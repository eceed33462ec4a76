// The status bar with the activity log.
import { frameSlots } from '../core/handoff';
import { StatusBar } from './StatusBar';

frameSlots.value = { ...frameSlots.value, statusBar: StatusBar };
