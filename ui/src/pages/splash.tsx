// The launch splash's page: the capsule alone, following the system's dark preference.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../styles';
import { createPageApi } from '../api';
import { SplashView } from '../launch/SplashView';
import { SPLASH_ROOT_MISSING } from '../model/launch/texts';
import { bindTheme } from '../lib/theme';

const api = createPageApi('splash');

const root = document.getElementById('root');
if (!root) throw new Error(SPLASH_ROOT_MISSING);

bindTheme({ get: () => ({ theme: 'system' }), subscribe: () => () => undefined }, matchMedia('(prefers-color-scheme: dark)'));

createRoot(root).render(
  <StrictMode>
    <SplashView api={api} />
  </StrictMode>,
);
