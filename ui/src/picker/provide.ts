// Hands the frame the Pick selects screen (its "pick" action and the layer it shows in while
// `pickerOpen` is set) and the trash dialog with its "Put back" banner.
import { provideAction, provideFrameDialog } from '../core/handoff';
import { pickerOpen } from '../core/state';
import { PickerLayer } from './PickerScreen';
import { TrashBanner, TrashDialog } from './TrashDialog';
import './picker.css';

provideAction('pick', () => {
  pickerOpen.value = true;
});
provideFrameDialog('picker', PickerLayer);
provideFrameDialog('trash', TrashDialog);
provideFrameDialog('trash-banner', TrashBanner);
