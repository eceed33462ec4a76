// The one place the Offload screens reach the program: the bridge's commands, its dialogs
// and the settings-file service. Keeping them here keeps the screens' outside imports few.

import { loadAppFile, saveAppFile } from '../bridge/commands';

export { app, dialog, errorText, listen, windows } from '../bridge';
export {
  offloadAck,
  offloadCancel,
  offloadEject,
  offloadHistory,
  offloadLive,
  offloadOutcome,
  offloadQueueAdd,
  offloadQueueEdit,
  offloadQueueGet,
  offloadQueueStart,
  offloadSeen,
  openReport,
  revealInFinder,
  offloadCardCamera,
  offloadCheckCard,
  offloadCheckDests,
  offloadFindCards,
  offloadProtect,
  offloadSetupCheck,
  offloadSpeeds,
  offloadVolumes,
} from '../bridge/commands';

/** The page's settings files: the text, or null when missing. */
export const files = {
  async load(name: string): Promise<string | null> {
    const text = await loadAppFile(name);
    return typeof text === 'string' ? text : null;
  },
  async save(name: string, contents: string): Promise<void> {
    await saveAppFile(name, contents);
  },
};
