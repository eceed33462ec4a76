// The page's entry: the theme and the shared controls, then the first screen.
import { render } from 'preact';
import './theme/theme.css';
import './core/controls.css';
import './app/boot.css';
import { App } from './app/App';
import { windowLabel } from './bridge';

// Choosing the transport first also gives browser tests their handle before anything renders.
windowLabel();
const root = document.getElementById('app');
if (root) render(<App />, root);
// The real frame is drawn: the one painted before the script ran goes.
document.getElementById('q-boot')?.remove();
