// The launch splash's page: the capsule alone, following the system's dark preference.

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '../shared/styles';
import { createPageApi } from '../shared/api';
import { SplashView } from '../shared/launch/SplashView';
import { SPLASH_ROOT_MISSING } from '../shared/launch/texts';
import { bindTheme } from '../shared/util/theme';

const api = createPageApi('splash');

const root = document.getElementById('root');
if (!root) throw new Error(SPLASH_ROOT_MISSING);

bindTheme({ get: () => ({ theme: 'system' }), subscribe: () => () => undefined }, matchMedia('(prefers-color-scheme: dark)'));

createRoot(root).render(
  <StrictMode>
    <SplashView api={api} />
  </StrictMode>,
);
