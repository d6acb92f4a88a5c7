// The main window's page: the command client, the theme and fonts before the first
// render, failure reports, and the application root inside its error boundary.

import '@xterm/xterm/css/xterm.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles';
import '../screens/app/views.css';
import { createPageApi } from '../api';
import { watchUncaught } from '../lib/error';
import { pageLog } from '../model/app/desktop';
import { applyTheme, resolveTheme } from '../lib/theme';
import { loadFonts } from '../model/app/preferences';
import { AppRoot, FONT_WAIT_MS } from '../screens/app/AppRoot';
import { RecoveryScreen } from '../screens/app/RecoveryScreen';
import { ErrorBoundary } from '../kit/ErrorBoundary';

export const ROOT_MISSING = '#root is missing from index.html';

const api = createPageApi('main');

const root = document.getElementById('root');
if (!root) throw new Error(ROOT_MISSING);

applyTheme(document.documentElement, resolveTheme('system', matchMedia('(prefers-color-scheme: dark)').matches));
void loadFonts({ uiFont: { kind: 'default' }, codeFont: { kind: 'default' } }, document.fonts, FONT_WAIT_MS);
watchUncaught(window, pageLog(api));

createRoot(root).render(
  <StrictMode>
    <ErrorBoundary area="app" fallback={() => <RecoveryScreen api={api} />}>
      <AppRoot api={api} />
    </ErrorBoundary>
  </StrictMode>,
);
