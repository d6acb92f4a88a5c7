// The main window's page. The application root mounts here; until it exists the page
// only sets up the command client (and with it the failure reports) and the styles.

import '@xterm/xterm/css/xterm.css';
import '../shared/styles';
import { createPageApi } from '../shared/api';

createPageApi('main');
