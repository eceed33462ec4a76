// The job file (adding folders, opening, merging, saving), the library's indexing and Find, handed to the frame.
import { errorText } from '../bridge';
import { provideAction, provideOverlay, provideStepScreen } from '../core/handoff';
import { addLog } from '../core/log';
import { addFolders, appendFolders, followJobChanges, mergeJob, openJob, opening, saveJobNow, scanFolders, settled } from './jobFile';
import { watchFolders } from './watch';
import { followKeywordStore } from './keywordStore';
import { FindScreen } from './FindScreen';
import { followLibrary } from './indexing';
import { FilesStep } from './FilesStep';
import '../tracks/provide';

const report = (what: string) => (e: unknown) => addLog(`${what}: ${errorText(e)}`, 'error');

// Without folders: the user's Add folders, with its dialog. With folders: another feature hands
// them in (the Offload screen's verified copies, a copying tool's note), and they are appended.
provideAction('add-folders', (handed?: unknown) =>
  (Array.isArray(handed) ? appendFolders(handed.filter((f): f is string => typeof f === 'string')) : addFolders()).catch(
    report("Couldn't add the folders"),
  ),
);
provideAction('open-job', () => openJob().catch(report("Couldn't open the job")));
provideAction('open-recent', (path: string) => openJob(path).catch(report("Couldn't open the job")));
provideAction('merge', () => mergeJob().catch(report("Couldn't merge the job")));
// Rejects with the failure, so New job can wait for the save and stay when it fails.
provideAction('save-job', () => saveJobNow());
// The steps that write into the files read them again afterwards.
provideAction('rescan', () => scanFolders());
followJobChanges();
watchFolders();
followKeywordStore(opening, settled);
followLibrary();
provideOverlay('find', FindScreen);
provideStepScreen(0, FilesStep);
