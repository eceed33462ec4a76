// The start screen and the job overview, and the recent jobs following the job file.
import { provideScreen } from '../core/handoff';
import { JobOverview } from './JobOverview';
import { followJobFile } from './remember';
import { StartScreen } from './StartScreen';

provideScreen('start', StartScreen);
provideScreen('overview', JobOverview);
followJobFile();
