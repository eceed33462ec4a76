// The update banner above the screens.
import { frameSlots } from '../core/handoff';
import { UpdateBanner } from './UpdateBanner';

frameSlots.value = { ...frameSlots.value, banner: UpdateBanner };
