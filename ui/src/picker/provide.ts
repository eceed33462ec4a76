// Hands the frame the Pick selects screen (its "pick" action and the layer it shows in while
// `pickerOpen` is set) and the trash dialog with its "Put back" banner.
import { provideAction, provideFrameDialog } from '../core/handoff';
import { pickerOpen } from '../core/state';
import { PickerLayer, setPickStart } from './PickerScreen';
import { TrashBanner, TrashDialog } from './TrashDialog';
import './picker.css';

// With a path of the job, the picker opens at that frame.
provideAction('pick', (start?: string) => {
  setPickStart(typeof start === 'string' ? start : null);
  pickerOpen.value = true;
});
provideFrameDialog('picker', PickerLayer);
provideFrameDialog('trash', TrashDialog);
provideFrameDialog('trash-banner', TrashBanner);
