// The frame parts built here and beside it: the update banner, the status bar
// with the activity log, the features screen, the customise dialog and the
// problem report; and the recent jobs following the job file. Imported once by
// the page's root.

import { frameSlots, provideOverlay } from '../frame/handoff';
import { StatusBar } from '../log/StatusBar';
import { ProblemReport } from '../diagnostics/ProblemReport';
import { followJobFile } from '../settings/remember';
import { CustomiseDialog } from '../workspace/CustomiseDialog';
import { FeaturesScreen } from '../workspace/FeaturesScreen';
import { UpdateBanner } from './UpdateBanner';

frameSlots.value = { ...frameSlots.value, banner: UpdateBanner, statusBar: StatusBar, features: FeaturesScreen, customise: CustomiseDialog };
provideOverlay('report', ProblemReport);
followJobFile();
