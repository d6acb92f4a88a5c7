// The crash notice of the last run and the update notice, as the repository status bar and
// the start page's footer show them.

import type { CrashNotice } from '../api/app';
import { crashText, updateNotice, type UpdateBanner } from '../model/app/updates';
import { Spinner } from './Spinner';
import { CRASH_TEXTS } from '../model/app/texts';

export interface StatusNoticesProps {
  crash: CrashNotice | null;
  onShowLogs: () => void;
  onDismissCrash: () => void;
  banner: UpdateBanner;
  /** Opens the settings at their updates section. */
  onViewUpdate: () => void;
  onRestart: () => void;
}

export function StatusNotices(p: StatusNoticesProps) {
  const update = updateNotice(p.banner);
  return (
    <>
      {p.crash && (
        <span className="vorn-status-notice" data-crash-notice role="status">
          {crashText(p.crash)}
          <button type="button" className="vorn-link" onClick={p.onShowLogs}>
            {CRASH_TEXTS.showLogs}
          </button>
          <button type="button" className="vorn-link" onClick={p.onDismissCrash}>
            {CRASH_TEXTS.dismiss}
          </button>
        </span>
      )}
      {update && (
        <span className="vorn-status-notice" data-update-notice={p.banner.kind} role="status">
          {update.caution && <span className="vorn-caution">{update.caution}</span>}
          {p.banner.kind === 'restarting' && <Spinner size={12} />}
          {update.text}
          {update.action && (
            <button type="button" className="vorn-link" onClick={update.action.does === 'restart' ? p.onRestart : p.onViewUpdate}>
              {update.action.label}
            </button>
          )}
        </span>
      )}
    </>
  );
}
