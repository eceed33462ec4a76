// The problem report overlay.
import { provideOverlay } from '../core/handoff';
import { ProblemReport } from './ProblemReport';

provideOverlay('report', ProblemReport);
