// The job's tracks and Quenwick Field's days, handed to the frame: files opened with the
// program become tracks, and the field data is followed while the page is open.
import { provideAction, shootReportValues } from '../core/handoff';
import { followFieldInfo } from './field';
import { addTrackFiles, reportTracks } from './tracks';

provideAction('add-tracks', async (paths: string[]) => (await addTrackFiles(paths)).length);
followFieldInfo();
shootReportValues.value = { ...shootReportValues.value, tracks: reportTracks };
