// Hands the frame the "Make previews" step, its fast-track stage, the background pass that
// follows each reading of the job's folders, and the making of one still's preview.

import { previewStill, provideStepScreen, stageRunners } from '../core/handoff';
import { PreviewsStep } from './PreviewsStep';
import { followFolderReadings, makePreviews, previewOf } from './run';

provideStepScreen(5, PreviewsStep);
stageRunners.value = { ...stageRunners.value, previews: makePreviews };
previewStill.value = previewOf;
followFolderReadings();
