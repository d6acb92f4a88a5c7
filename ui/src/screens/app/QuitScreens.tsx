// The screens that stand between the user and the workspace: the quit question while
// clones run, the overlay while operations stop, and the screen shown without git.

import { useEffect, useRef, useState } from 'react';
import type { OperationKind } from '../../api/app';
import { useFocusTrap } from '../../kit/dialog';
import { Spinner } from '../../kit/Spinner';
import {
  CHECKING,
  COPIED,
  COPY,
  DOWNLOAD,
  GIT_DOWNLOAD_HOST,
  GIT_DOWNLOAD_URL,
  GIT_MISSING_BODY,
  GIT_MISSING_TITLE,
  INSTALL_FROM_TERMINAL,
  KEEP_OPEN,
  OR_DOWNLOAD,
  QUEUED,
  QUIT_AND_STOP,
  QUIT_BODY,
  RETRY,
  SELECT_AND_COPY,
  STOPPING_SECOND,
  THEN_TRY_AGAIN,
  quitTitle,
  stoppingText,
} from '../../kit/texts';

/** A clone that holds the quit back: its name and its progress text, or none yet. */
export interface ActiveClone {
  id: number;
  name: string;
  progress: string | null;
}

export const COPY_RESET_MS = 1500;

export function QuitDialog({ clones, onKeep, onQuit }: { clones: readonly ActiveClone[]; onKeep: () => void; onQuit: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  const keep = useRef<HTMLButtonElement>(null);
  const actions = useRef({ onKeep, onQuit });
  actions.current = { onKeep, onQuit };
  useFocusTrap(ref);

  useEffect(() => {
    if (clones.length === 0) actions.current.onQuit();
  }, [clones.length]);

  useEffect(() => {
    const opener = document.activeElement as HTMLElement | null;
    keep.current?.focus();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Tab') return;
      e.stopPropagation();
      if (e.key === 'Escape') {
        e.preventDefault();
        actions.current.onKeep();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      if (opener?.isConnected) opener.focus();
    };
  }, []);

  if (clones.length === 0) return null;
  return (
    <div className="vorn-backdrop">
      <div ref={ref} className="vorn-dialog vorn-quit" role="alertdialog" aria-modal="true" aria-label={quitTitle(clones.length)}>
        <h2 className="text-lg font-semibold">{quitTitle(clones.length)}</h2>
        <ul className="vorn-quit-list">
          {clones.map((c) => (
            <li key={c.id}>
              <span>{c.name}</span>
              <span className="text-muted-foreground">{c.progress ?? QUEUED}</span>
            </li>
          ))}
        </ul>
        <p className="text-muted-foreground">{QUIT_BODY}</p>
        <div className="vorn-row-gap vorn-end">
          <button type="button" className="vorn-button vorn-button-danger" onClick={() => onQuit()}>
            {QUIT_AND_STOP}
          </button>
          <button ref={keep} type="button" className="vorn-button vorn-button-primary" onClick={() => onKeep()}>
            {KEEP_OPEN}
          </button>
        </div>
      </div>
    </div>
  );
}

export function StoppingOverlay({ kinds }: { kinds: readonly OperationKind[] }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    ref.current?.focus();
    const swallow = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
    };
    window.addEventListener('keydown', swallow, true);
    return () => window.removeEventListener('keydown', swallow, true);
  }, []);
  return (
    <div className="vorn-backdrop vorn-stopping" ref={ref} tabIndex={-1} role="status" data-testid="quit-stopping">
      <Spinner size={20} />
      <p className="font-semibold">{stoppingText(kinds)}</p>
      <p className="text-muted-foreground">{STOPPING_SECOND}</p>
    </div>
  );
}

export interface GitMissingProps {
  checking: boolean;
  command: string | null;
  onRetry: () => void;
  copy: (text: string) => Promise<void>;
  openLink: (url: string) => void;
}

export function GitMissingScreen({ checking, command, onRetry, copy, openLink }: GitMissingProps) {
  const [copyState, setCopyState] = useState<'idle' | 'copied' | 'failed'>('idle');
  useEffect(() => {
    if (copyState === 'idle') return;
    const t = setTimeout(() => setCopyState('idle'), COPY_RESET_MS);
    return () => clearTimeout(t);
  }, [copyState]);
  return (
    <main className="vorn-git-missing bg-background" data-testid="git-missing">
      <div className="vorn-git-missing-content">
        <h1 className="text-2xl font-semibold">{GIT_MISSING_TITLE}</h1>
        <p>{GIT_MISSING_BODY}</p>
        {command && (
          <>
            <p>{INSTALL_FROM_TERMINAL}</p>
            <div className="vorn-command-box">
              <code className="font-mono">{command}</code>
              <button
                type="button"
                className="vorn-button vorn-button-quiet"
                onClick={() => copy(command).then(() => setCopyState('copied'), () => setCopyState('failed'))}
              >
                {copyState === 'copied' ? COPIED : copyState === 'failed' ? SELECT_AND_COPY : COPY}
              </button>
            </div>
          </>
        )}
        <p>
          {command ? OR_DOWNLOAD : DOWNLOAD}
          <a
            href={GIT_DOWNLOAD_URL}
            onClick={(e) => {
              e.preventDefault();
              openLink(GIT_DOWNLOAD_URL);
            }}
          >
            {GIT_DOWNLOAD_HOST}
          </a>
          {THEN_TRY_AGAIN}
        </p>
        <button type="button" className="vorn-button vorn-button-primary" disabled={checking} onClick={onRetry}>
          {checking ? CHECKING : RETRY}
        </button>
      </div>
    </main>
  );
}
