// Pieces the repository dialog's panes share: what every pane is given, the footer bar
// with its alert line, the primary button that keeps its focus while busy, the shake of a
// name in error, the folder clones go to, and the typed path where the shell shows no
// folder picker.

import { useEffect, useRef, useState, type ReactNode } from 'react';
import type { Api } from '../api/client';
import type { RepoSummary } from '../api/library';
import { isComposing } from '../model/app/dispatcher';
import { folderExists } from '../model/app/desktop';
import type { RepoGroup } from '../api/settings';
import type { CloneJobs } from '../model/dialogs/cloneJobs';
import type { GithubAccount } from '../model/dialogs/githubList';
import { groupSelectOptions, type DialogRequest } from '../model/dialogs/repoDialog';
import { checkTypedFolder, chooseFolder } from '../model/dialogs/typedFolder';
import type { Platform } from '../lib/platform';
import { REPO_DIALOG_TEXTS as T, PATH_TEXTS as P } from '../model/dialogs/texts';

type DialogApi = Pick<
  Api,
  'pickFolder' | 'readClipboardText' | 'folderExists' | 'initRepo' | 'openRepo' | 'onFolderDrop' | 'onFolderHover' | 'openExternal' | 'cachedGithubRepos' | 'githubRepos' | 'githubSignIn' | 'cancelGithubSignIn'
>;

/** What the repository dialog is given, and with it each of its panes. */
export interface RepoDialogProps {
  api: DialogApi;
  clones: CloneJobs;
  request: DialogRequest;
  /** The group new repositories go to at first, already checked for room; the footer's select changes it. */
  group: string | null;
  groups: readonly RepoGroup[];
  platform: Platform;
  home: string | null;
  lastCloneParent: string | null;
  openHint: string | null;
  /** The identity profiles with a GitHub login, and the default profile's file. */
  accounts: readonly GithubAccount[];
  defaultProfile: string | null;
  /** Where the library holds each clone URL (by URL key). */
  clonePaths: ReadonlyMap<string, string>;
  /** Clones that wait for the remote or a sign-in window. */
  waiting: ReadonlySet<number>;
  onOpenFromDisk: () => void;
  /** A repository opened from the dialog; `keep` leaves the dialog open (clones still run). */
  onOpened: (repo: RepoSummary, keep: boolean) => void;
  onClose: () => void;
}

/** The folder picked in this dialog, and whether the last clone parent still exists. */
export interface CloneParent {
  picked: string | null;
  lastExists: boolean;
  /** Asks for a folder; where no picker shows, the answer comes through a typed path later. */
  pick: () => Promise<string | null>;
  /** Where a path is being typed instead of picked: what it is for. */
  typing: ((path: string) => void) | null;
  stopTyping: () => void;
}

export function useCloneParent(api: Pick<Api, 'folderExists' | 'pickFolder'>, last: string | null): CloneParent {
  const [picked, setPicked] = useState<string | null>(null);
  const [lastExists, setLastExists] = useState(false);
  const [typing, setTyping] = useState<((path: string) => void) | null>(null);
  useEffect(() => {
    if (last === null) return;
    let live = true;
    void folderExists(api, last).then((e) => live && e !== null && setLastExists(e));
    return () => {
      live = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- asked once, when the pane opens
  }, []);
  const pick = () =>
    new Promise<string | null>((resolve) => {
      void chooseFolder(api).then((choice) => {
        if (choice.kind === 'picked') {
          setPicked(choice.path);
          resolve(choice.path);
        } else if (choice.kind === 'typePath') {
          setTyping(() => (path: string) => {
            setTyping(null);
            setPicked(path);
            resolve(path);
          });
        } else resolve(null);
      });
    });
  return { picked, lastExists, pick, typing, stopTyping: () => setTyping(null) };
}

/** A typed folder path, checked before it is used: for shells that show no folder picker. */
export function PathField(p: {
  api: Pick<Api, 'folderExists'>;
  home: string | null;
  platform: Platform;
  action: string;
  onPath: (path: string) => void;
  onCancel?: () => void;
}) {
  const [text, setText] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [checking, setChecking] = useState(false);
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  const use = () => {
    if (checking || text.trim() === '') return;
    setChecking(true);
    void checkTypedFolder(p.api, text, p.home, p.platform).then((r) => {
      setChecking(false);
      if (r.ok) p.onPath(r.path);
      else {
        setError(r.text);
        field.current?.focus();
      }
    });
  };
  return (
    <div className="vorn-path-field">
      <div className="vorn-path-row">
        <input
          ref={field}
          className={`vorn-input font-mono ${error ? 'vorn-field-error' : ''}`}
          aria-label={P.folderPath}
          aria-invalid={error !== null || undefined}
          placeholder={P.placeholder(p.platform)}
          spellCheck={false}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setError(null);
          }}
          onKeyDown={(e) => {
            if (e.key !== 'Enter' || isComposing(e.nativeEvent)) return;
            e.preventDefault();
            e.stopPropagation();
            use();
          }}
        />
        {p.onCancel && (
          <button type="button" className="vorn-button" onClick={p.onCancel}>
            {P.cancel}
          </button>
        )}
        <button type="button" className="vorn-button vorn-button-primary" aria-disabled={checking || text.trim() === '' || undefined} onClick={use}>
          {p.action}
        </button>
      </div>
      {error && (
        <span className="vorn-negative" role="alert">
          {error}
        </span>
      )}
    </div>
  );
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

/** Which group new repositories go to; shown only when groups exist. */
export function GroupSelect({ groups, value, onChange }: { groups: readonly RepoGroup[]; value: string | null; onChange: (id: string | null) => void }) {
  if (groups.length === 0) return null;
  const options = groupSelectOptions(groups);
  return (
    <select
      className="vorn-input vorn-group-select"
      aria-label={T.group}
      value={value ?? ''}
      onChange={(e) => onChange(e.target.value === '' ? null : e.target.value)}
    >
      {options.map((o) => (
        <option key={o.id ?? ''} value={o.id ?? ''} disabled={o.disabled}>
          {o.label}
        </option>
      ))}
    </select>
  );
}

/** The footer's content while the clone destination is typed instead of picked. */
export function TypedParent(p: { parent: CloneParent; api: Pick<Api, 'folderExists'>; home: string | null; platform: Platform }) {
  if (!p.parent.typing) return null;
  return (
    <>
      <span>{T.cloneInto}</span>
      <PathField api={p.api} home={p.home} platform={p.platform} action={P.use} onPath={p.parent.typing} onCancel={p.parent.stopTyping} />
    </>
  );
}
