// Hands the Offload screen and the start screen's copying question to the frame.
import { copySetupBlock, provideOverlay } from '../core/handoff';
import { CopySetupBlock } from './CopySetup';
import { OffloadScreen } from './OffloadScreen';

provideOverlay('offload', OffloadScreen);
copySetupBlock.value = CopySetupBlock;
