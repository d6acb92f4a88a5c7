// "Open from disk…" where the shell shows no folder picker (a page in a browser): the
// folder's path is typed, checked, and opened as a picked folder would be.

import { useRef } from 'react';
import './dialogs.css';
import type { Api } from '../api/client';
import type { Platform } from '../lib/platform';
import { useEscape, useFocusTrap } from '../kit/dialog';
import { PathField } from './DialogParts';
import { REPO_DIALOG_TEXTS as T } from '../model/dialogs/texts';

export function PathDialog(p: { api: Pick<Api, 'folderExists'>; home: string | null; platform: Platform; onPath: (path: string) => void; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEscape(p.onClose);
  useFocusTrap(ref);
  return (
    <div className="vorn-backdrop" onMouseDown={(e) => e.target === e.currentTarget && p.onClose()}>
      <div ref={ref} className="vorn-dialog vorn-path-dialog" role="dialog" aria-modal="true" aria-labelledby="vorn-path-dialog-title">
        <h2 id="vorn-path-dialog-title">{T.openFromDisk}</h2>
        <PathField api={p.api} home={p.home} platform={p.platform} action={T.open} onPath={p.onPath} onCancel={p.onClose} />
      </div>
    </div>
  );
}
