// The list of every file of the job.
import { provideScreen } from '../core/handoff';
import { FilesScreen } from './FilesScreen';

provideScreen('files', FilesScreen);
