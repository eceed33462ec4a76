// The export step, handed to the frame. Its video half (the clip export records, time codes and
// every format the run writes) lives beside this file. The logs: the saved log mappings are read
// once when the page starts, and the companion app's takes are matched onto the clips whenever
// the job's takes or clips change.
import { followTakes, loadSavedMappings } from './logStore';

void loadSavedMappings();
followTakes();
