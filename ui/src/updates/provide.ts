// The update banner above the screens, and the tip box the screens offer their tips in.
import { frameSlots, tipBox } from '../core/handoff';
import { TipBox } from './TipBox';
import { UpdateBanner } from './UpdateBanner';

frameSlots.value = { ...frameSlots.value, banner: UpdateBanner };
tipBox.value = TipBox;
