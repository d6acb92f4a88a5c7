// Pieces the repository dialog's panes share: the footer bar with its alert line, the
// primary button that keeps its focus while busy, the shake of a name in error, and the
// folder clones go to.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Api } from '../api/client';
import { folderExists, pickFolder } from '../model/app/desktop';

/** The folder picked in this dialog, and whether the last clone parent still exists. */
export interface CloneParent {
  picked: string | null;
  lastExists: boolean;
  pick: () => Promise<string | null>;
}

export function useCloneParent(api: Pick<Api, 'folderExists' | 'pickFolder'>, last: string | null): CloneParent {
  const [picked, setPicked] = useState<string | null>(null);
  const [lastExists, setLastExists] = useState(false);
  useEffect(() => {
    if (last === null) return;
    let live = true;
    void folderExists(api, last).then((e) => live && e !== null && setLastExists(e));
    return () => {
      live = false;
    };
  }, []);
  const pick = async () => {
    const folder = await pickFolder(api);
    if (folder) setPicked(folder);
    return folder;
  };
  return { picked, lastExists, pick };
}

export function useShake(on: boolean): string {
  const [shaking, setShaking] = useState(false);
  useEffect(() => {
    if (!on) return;
    setShaking(true);
    const t = setTimeout(() => setShaking(false), 400);
    return () => clearTimeout(t);
  }, [on]);
  return shaking ? 'vorn-shake' : '';
}

/** The footer's bar with its optional alert line above. */
export function Footer({ alert, children }: { alert: { text: string; fix?: { label: string; run: () => void } } | null; children: ReactNode }) {
  return (
    <div className="vorn-repo-footer">
      {alert && (
        <div className="vorn-alert-line" role="alert">
          <span>{alert.text}</span>
          {alert.fix && (
            <button type="button" className="vorn-button vorn-button-small" onClick={alert.fix.run}>
              {alert.fix.label}
            </button>
          )}
        </div>
      )}
      <div className="vorn-footer-bar">{children}</div>
    </div>
  );
}

/** A primary button that stays focusable while busy: marked disabled, ignoring clicks. */
export function Primary({ label, busy, hint, run, focusFirst }: { label: string; busy: boolean; hint: boolean; run: () => void; focusFirst?: boolean }) {
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (focusFirst && (document.activeElement === null || document.activeElement === document.body)) ref.current?.focus();
  }, [focusFirst]);
  return (
    <button ref={ref} type="button" className="vorn-button vorn-button-primary" aria-disabled={busy || undefined} onClick={() => !busy && run()}>
      {label}
      {hint && <span aria-hidden="true"> ⏎</span>}
    </button>
  );
}

