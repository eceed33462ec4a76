// Hands the frame the on-device model's sections: in full on the settings screen, compact in the
// AI keywords step, and the shot lists of the job's clips in that step.

import { modelSections } from '../core/handoff';
import { CompactModelSection, FullModelSection } from './ModelSection';
import { ShotListSection } from './ShotListSection';

modelSections.value = { ...modelSections.value, settings: FullModelSection, compact: CompactModelSection, shotLists: ShotListSection };
