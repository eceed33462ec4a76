// Changing the job's workspace from the features screen and the customise
// dialog: the new workspace replaces the job's, and when the current step got
// hidden while the steps screen shows, the page moves on to the next visible
// step (else step 0).

import { screen, setWorkspace, step } from '../core/state';
import { stepAfterHidden, visibleSteps, type Workspace, type WorkspaceContext } from '../core/workspace';

export function applyWorkspace(next: Workspace | null, ctx: WorkspaceContext): void {
  setWorkspace(next);
  if (screen.value !== 'steps') return;
  const visible = visibleSteps({ ...ctx, workspace: next });
  step.value = stepAfterHidden(step.value, visible);
}
