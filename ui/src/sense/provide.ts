// Hands the frame the on-device model's sections and the shot lists of the job's clips, and tells the keyword source at start
// whether the model is installed (the status reads file sizes only, so asking costs nothing).

import { senseStatus } from '../bridge/commands';
import { keywordSource, modelSections } from '../core/handoff';
import { CompactModelSection, FullModelSection } from './ModelSection';
import { ShotLists } from './ShotListSection';

modelSections.value = { ...modelSections.value, settings: FullModelSection, compact: CompactModelSection, shotLists: ShotLists };
void senseStatus()
  .then((s) => (keywordSource.value = { ...keywordSource.value, onDeviceInstalled: s.installed }))
  .catch(() => undefined);
