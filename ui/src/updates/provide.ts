// The frame parts built here and beside it: the update banner, the status bar
// with the activity log, the features screen, the customise dialog and the
// problem report. Imported once by the page's root.

import { frameSlots, provideOverlay } from '../frame/handoff';
import { StatusBar } from '../log/StatusBar';
import { ProblemReport } from '../diagnostics/ProblemReport';
import { CustomiseDialog } from '../workspace/CustomiseDialog';
import { FeaturesScreen } from '../workspace/FeaturesScreen';
import { UpdateBanner } from './UpdateBanner';

frameSlots.value = { ...frameSlots.value, banner: UpdateBanner, statusBar: StatusBar, features: FeaturesScreen, customise: CustomiseDialog };
provideOverlay('report', ProblemReport);
