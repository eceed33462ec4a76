// The page's entry: the theme, then the first screen.
import { render } from 'preact';
import './theme/theme.css';
import { App } from './app/App';

const root = document.getElementById('app');
if (root) render(<App />, root);
