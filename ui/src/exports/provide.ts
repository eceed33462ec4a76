// Hands the frame the job's last step: the export for editing of the clips, with the stills'
// delivery block inside it, the import of on-set and sound logs and the lists for producers
// and stock. The saved log mappings and the client presets are read once when the page
// starts; the companion app's takes are matched onto the clips whenever the job's takes or
// clips change.
import { provideStepScreen } from '../core/handoff';
import { ExportStep } from './ExportStep';
import { followClientPreset, loadClientPresets, usesZolv } from './lists';
import { ShownListsSection } from './ListsSection';
import { ShownLogSection } from './LogSection';
import { followTakes, loadSavedMappings } from './logStore';
import { exportSections } from './slots';

provideStepScreen(8, ExportStep);
exportSections.value = { ...exportSections.value, logImport: ShownLogSection, lists: ShownListsSection, usesZolv: () => usesZolv.value };
void loadSavedMappings();
void loadClientPresets();
followTakes();
followClientPreset();
