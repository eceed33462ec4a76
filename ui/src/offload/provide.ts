// Hands the Offload screen and the start screen's copying question to the frame, and watches
// the offload inbox.
import { copySetupBlock, provideOverlay } from '../core/handoff';
import { CopySetupBlock } from './CopySetup';
import { watchInbox } from './InboxQuestion';
import { OffloadScreen } from './OffloadScreen';

provideOverlay('offload', OffloadScreen);
copySetupBlock.value = CopySetupBlock;
watchInbox();
