// The repository view's terminal drawer: made with the view, kept when the view mounts
// again at once, disposed when the page is hidden or the view goes.

import { useEffect, useState } from 'react';
import type { Api } from '../../api/client';
import { TerminalDrawer, claimDrawer, releaseDrawer } from '../../model/terminal/drawer';

// The AI tool the drawer and the rebase review name until the repository's own AI choice reaches the view.
export const DEFAULT_AI = { name: 'Claude', provider: 'claude' };

export function useTerminalDrawer(api: Api, path: string): TerminalDrawer {
  const [drawer] = useState(() => claimDrawer(path, () => new TerminalDrawer(api, path, DEFAULT_AI.name, DEFAULT_AI.provider)));
  useEffect(() => {
    claimDrawer(path, () => drawer);
    const onHide = () => drawer.dispose();
    window.addEventListener('pagehide', onHide);
    return () => {
      window.removeEventListener('pagehide', onHide);
      releaseDrawer(path, drawer);
    };
  }, [path, drawer]);
  return drawer;
}
