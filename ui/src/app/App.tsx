// The page's root: the window frame, and the GPX tracks the desktop handed to the program
// (listened for first, then taken, so none is lost while the page loads).
import { useEffect } from 'preact/hooks';
import { errorText } from '../bridge';
import { Frame } from '../frame/Frame';
import { addLog } from '../log/log';
import '../offload/provide';
import '../updates/provide';
import { followOpenedTracks, openedError } from './opened';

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
  return <Frame />;
}
