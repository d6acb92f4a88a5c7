// The caption buttons drawn on Windows, where the window has no caption of its own.

import type { Api } from '../../api/client';
import type { WindowAction } from '../../api/facilities';
import { windowAction } from '../../model/app/desktop';
import { Icon, type IconName } from '../../kit/Icon';
import { CLOSE_WINDOW, MAXIMIZE, MINIMIZE, RESTORE } from '../../kit/texts';

export function WindowControls({ api, maximized, focused }: { api: Pick<Api, 'windowAction'>; maximized: boolean; focused: boolean }) {
  const button = (label: string, icon: IconName, action: WindowAction, extra = '') => (
    <button
      type="button"
      tabIndex={-1}
      aria-label={label}
      title={label}
      className={`vorn-window-button ${extra}`}
      onClick={() => {
        windowAction(api, action);
      }}
    >
      <Icon name={icon} />
    </button>
  );
  return (
    <div className="vorn-window-controls" data-window-controls data-window-focused={String(focused)}>
      <span className="vorn-window-divider" />
      {button(MINIMIZE, 'windowMinimize', 'minimize')}
      {maximized ? button(RESTORE, 'windowRestore', 'toggleMaximize') : button(MAXIMIZE, 'windowMaximize', 'toggleMaximize')}
      {button(CLOSE_WINDOW, 'windowClose', 'close', 'vorn-window-close')}
    </div>
  );
}
