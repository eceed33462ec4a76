// The job file (adding folders, opening, merging, saving), the library's indexing and Find, handed to the frame.
import { errorText } from '../bridge';
import { provideAction, provideOverlay, provideStepScreen } from '../core/handoff';
import { addLog } from '../core/log';
import { addFolders, followJobChanges, mergeJob, openJob, opening, saveJobNow, scanFolders, settled } from './jobFile';
import { followKeywordStore } from './keywordStore';
import { FindScreen } from './FindScreen';
import { followLibrary } from './indexing';
import { FilesStep } from './FilesStep';
import '../tracks/provide';

const report = (what: string) => (e: unknown) => addLog(`${what}: ${errorText(e)}`, 'error');

// Given folders (the Offload screen's verified copies) are added without the folder dialog.
provideAction('add-folders', (chosen?: unknown) =>
  addFolders(Array.isArray(chosen) ? chosen.filter((f): f is string => typeof f === 'string') : undefined).catch(report("Couldn't add the folders")),
);
provideAction('open-job', () => openJob().catch(report("Couldn't open the job")));
provideAction('open-recent', (path: string) => openJob(path).catch(report("Couldn't open the job")));
provideAction('merge', () => mergeJob().catch(report("Couldn't merge the job")));
// Rejects with the failure, so New job can wait for the save and stay when it fails.
provideAction('save-job', () => saveJobNow());
// The steps that write into the files read them again afterwards.
provideAction('rescan', () => scanFolders());
followJobChanges();
followKeywordStore(opening, settled);
followLibrary();
provideOverlay('find', FindScreen);
provideStepScreen(0, FilesStep);
