// Hands the frame the job's last step: the export for editing of the clips, with the stills'
// delivery block inside it. The saved log mappings are read once when the page starts, and
// the companion app's takes are matched onto the clips whenever the job's takes or clips change.
import { provideStepScreen } from '../core/handoff';
import { ExportStep } from './ExportStep';
import { followTakes, loadSavedMappings } from './logStore';

provideStepScreen(8, ExportStep);
void loadSavedMappings();
followTakes();
