// The features screen and the customise dialog.
import { frameSlots, provideScreen } from '../core/handoff';
import { CustomiseDialog } from './CustomiseDialog';
import { FeaturesScreen } from './FeaturesScreen';

provideScreen('features', FeaturesScreen);
frameSlots.value = { ...frameSlots.value, customise: CustomiseDialog };
