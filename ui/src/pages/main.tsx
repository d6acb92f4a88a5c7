// The main window's page: the command client, the theme and fonts before the first
// render, failure reports, and the application root inside its error boundary.

import '@xterm/xterm/css/xterm.css';
import { StrictMode } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../styles';
import '../screens/app/views.css';
import { createPageApi } from '../api';
import { watchUncaught } from '../lib/error';
import { pageLog } from '../model/app/desktop';
import { applyTheme, resolveTheme } from '../lib/theme';
import { loadFonts } from '../model/app/preferences';
import { AppRoot, FONT_WAIT_MS } from '../screens/app/AppRoot';
import { RecoveryScreen } from '../screens/app/RecoveryScreen';
import { ReplacedScreen } from '../screens/app/ReplacedScreen';
import { ErrorBoundary } from '../kit/ErrorBoundary';
import { EarlyBoot } from '../model/launch/boot';

export const ROOT_MISSING = '#root is missing from index.html';

const root = document.getElementById('root');
if (!root) throw new Error(ROOT_MISSING);

// Under --headless another browser tab may open the window's address and take it over: this
// page then shows only that, with the interface and all it was doing gone.
let shown: Root | null = null;
const api = createPageApi('main', () => {
  shown?.unmount();
  document.documentElement.removeAttribute('data-launching');
  shown = createRoot(root);
  shown.render(<ReplacedScreen />);
});

applyTheme(document.documentElement, resolveTheme('system', matchMedia('(prefers-color-scheme: dark)').matches));
void loadFonts({ uiFont: { kind: 'default' }, codeFont: { kind: 'default' } }, document.fonts, FONT_WAIT_MS);
watchUncaught(window, pageLog(api));

// The boot's first calls go out before the first render, which they do not need.
const early = new EarlyBoot(api);

shown = createRoot(root);
shown.render(
  <StrictMode>
    <ErrorBoundary area="app" fallback={() => <RecoveryScreen api={api} />}>
      <AppRoot api={api} early={early} />
    </ErrorBoundary>
  </StrictMode>,
);
