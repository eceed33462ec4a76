// The page's root: the window frame, and the GPX tracks the desktop handed to the program
// (listened for first, then taken, so none is lost while the page loads).
import { useEffect } from 'preact/hooks';
import { errorText } from '../bridge';
import { Frame } from '../frame/Frame';
import { addLog } from '../core/log';
// Each feature registers its screens, slots and actions with the frame as it loads.
import '../start/provide';
import '../files/provide';
import '../workspace/provide';
import '../log/provide';
import '../diagnostics/provide';
import '../offload/provide';
import '../updates/provide';
import '../keys/provide';
import '../sense/provide';
import '../jobs/provide';
import '../cards/provide';
import '../records/provide';
import '../shootreport/provide';
import '../metadata/provide';
import '../previews/provide';
import '../tagging/provide';
import '../exports/provide';
import '../browse/provide';
import '../picker/provide';
import { addOpenedTracks } from '../core/actions';
import { followOpenedTracks, openedError, openedTracks } from './opened';

export function App() {
  useEffect(() => {
    let stop: (() => void) | undefined;
    let live = true;
    followOpenedTracks()
      .then((s) => (live ? (stop = s) : s()))
      .catch((e: unknown) => (openedError.value = errorText(e)));
    return () => {
      live = false;
      stop?.();
    };
  }, []);
  useEffect(() => {
    // A failure to take the opened files goes to the activity log, like every failure the user should see.
    return openedError.subscribe((e) => {
      if (e) addLog(e, 'warn');
    });
  }, []);
  useEffect(() => {
    // The files opened with the application join the job as they arrive.
    let seen = 0;
    return openedTracks.subscribe((all) => {
      if (all.length <= seen) return;
      const fresh = all.slice(seen);
      seen = all.length;
      addOpenedTracks(fresh);
    });
  }, []);
  return <Frame />;
}
