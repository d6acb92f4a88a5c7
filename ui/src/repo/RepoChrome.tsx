// The frame of a repository tab: the toolbar above, the notice strip, and the status bar.

import { useEffect, useRef, type ReactNode } from 'react';
import { errorSentence } from '../lib/error';
import { useLatest } from '../lib/latest';
import type { HookList, RepoStatus } from '../api/types';
import { Icon, type IconName } from '../kit/Icon';
import { HookOutput } from '../kit/SmallViews';
import { noticeText, type Notice } from '../model/repo/operations';
import { ExitButtons, type ExitProps } from './OperationBanner';

import { byId, returnFocusLater } from '../model/repo/focusReturn';
import { badge, type ControlName, type ToolbarModel } from '../model/repo/toolbar';
import { SyncNoticeParts, TrackingCounts, dismissible, type SyncNoticeActions } from './SyncChrome';
import type { TrackingFacts } from '../model/repo/toolbar';
import type { LatestDeletion } from '../model/graph/refLabels';
import { deletionText } from '../model/refs/leaving';
import { Spinner } from '../kit/Spinner';
import { HOOK_TEXTS, NOTICE_TEXTS, TOOLBAR_TEXTS } from '../model/repo/texts';
import { AI_CONFLICT_TEXTS as AI_T } from '../model/conflicts/texts';
import { DETACHED, gitVersion } from '../kit/texts';

const TOOL_ICONS: Record<ControlName, IconName> = {
  pull: 'pull',
  push: 'push',
  fetch: 'fetch',
  branch: 'branch',
  stash: 'stash',
  pop: 'stashes',
};

const CHORDS: Record<ControlName, string> = { pull: 'repo.pull', push: 'repo.push', fetch: 'repo.fetch', branch: 'repo.branch', stash: 'repo.stash', pop: 'repo.pop' };

export function RepoToolbar(p: {
  label: string;
  status: RepoStatus | null;
  detached: string | null;
  model: ToolbarModel;
  hooks: HookList | null;
  hookAlert: boolean;
  hooksOpen: boolean;
  onHooks: (anchor: HTMLElement) => void;
  repoMenuOpen: boolean;
  onRepoMenu: (anchor: HTMLElement) => void;
  branchesOpen: boolean;
  onBranches: () => void;
  terminalOpen: boolean;
  onTerminal: () => void;
  onTool: (name: ControlName, anchor: HTMLElement) => void;
  onPullOptions: (anchor: HTMLElement) => void;
  hint: (id: string) => string | null;
  /** The commit search field, at the right end. */
  search?: ReactNode;
}) {
  const tool = (name: ControlName, count = 0) => {
    const c = p.model.controls[name];
    const reason = c.disabled;
    const label = TOOLBAR_TEXTS.labels[name];
    const shown = badge(count);
    return (
      <button
        key={name}
        type="button"
        className="vorn-tool"
        aria-disabled={reason !== null || undefined}
        title={reason ?? (p.hint(CHORDS[name]) ? `${label} (${p.hint(CHORDS[name])})` : label) + (name === 'push' ? p.model.pushHint : '')}
        data-tool={name}
        data-busy={c.busy || (name === 'pull' && p.model.controls.fetch.busy) || undefined}
        onClick={(e) => {
          if (reason === null) p.onTool(name, e.currentTarget);
        }}
      >
        <Icon name={TOOL_ICONS[name]} size={16} />
        {c.busy ? `${label}\u2026` : label}
        {shown && <span className="vorn-count-badge">{shown}</span>}
      </button>
    );
  };
  const hasHooks = p.hooks !== null && p.hooks.hooks.length > 0;
  return (
    <div className="vorn-toolbar" role="toolbar" aria-label={TOOLBAR_TEXTS.label}>
      <button
        type="button"
        className="vorn-toolbar-field vorn-toolbar-menu"
        aria-haspopup="menu"
        aria-expanded={p.repoMenuOpen}
        data-repo-menu
        onClick={(e) => p.onRepoMenu(e.currentTarget)}
      >
        <small>{TOOLBAR_TEXTS.repository}</small>
        <strong>
          {p.label}
          <Icon name="chevronDown" size={12} />
        </strong>
      </button>
      <Icon name="chevronRight" size={12} />
      <div className="vorn-toolbar-field">
        <small>{TOOLBAR_TEXTS.branchField}</small>
        <BranchName status={p.status} detached={p.detached} />
      </div>
      <div className="vorn-toolbar-spacer" />
      <div className="vorn-toolbar-group">
        {tool('pull', p.model.pullBadge)}
        <button
          type="button"
          className="vorn-tool vorn-tool-split"
          aria-label={TOOLBAR_TEXTS.pullOptions}
          title={TOOLBAR_TEXTS.pullOptions}
          aria-haspopup="menu"
          data-tool="pullOptions"
          onClick={(e) => p.onPullOptions(e.currentTarget)}
        >
          <Icon name="chevronDown" size={12} />
        </button>
        {tool('push', p.model.pushBadge)}
      </div>
      <div className="vorn-toolbar-group">
        {tool('branch')}
        {tool('stash')}
        {tool('pop')}
      </div>
      <div className="vorn-toolbar-group">
        <button
          type="button"
          className="vorn-tool"
          data-tool="terminal"
          aria-pressed={p.terminalOpen}
          title={p.hint('view.terminal') ? `${TOOLBAR_TEXTS.terminal} (${p.hint('view.terminal')})` : TOOLBAR_TEXTS.terminal}
          onClick={p.onTerminal}
        >
          <Icon name="terminal" size={16} />
          {TOOLBAR_TEXTS.terminal}
        </button>
        <button
          type="button"
          className="vorn-tool"
          data-tool="branches"
          aria-pressed={p.branchesOpen}
          title={p.hint('view.branches') ? `${TOOLBAR_TEXTS.branches} (${p.hint('view.branches')})` : TOOLBAR_TEXTS.branches}
          onClick={p.onBranches}
        >
          <Icon name="branch" size={16} />
          {TOOLBAR_TEXTS.branches}
        </button>
        {hasHooks && (
          <button
            type="button"
            className="vorn-tool"
            data-hooks-button
            aria-pressed={p.hooksOpen}
            aria-label={p.hookAlert ? HOOK_TEXTS.alertName : TOOLBAR_TEXTS.hooks}
            title={`${TOOLBAR_TEXTS.hooks}${p.hookAlert ? HOOK_TEXTS.alert : ''}`}
            onClick={(e) => p.onHooks(e.currentTarget)}
          >
            <Icon name="hook" size={16} />
            {TOOLBAR_TEXTS.hooks}
            {p.hookAlert && <span className="vorn-alert-dot" />}
          </button>
        )}
      </div>
      {p.search}
    </div>
  );
}

const TONES: Partial<Record<Notice['kind'], string>> = {
  failed: 'negative',
  hookFailed: 'negative',
  editorFailed: 'negative',
  keptStash: 'caution',
  auth: 'negative',
  refHookFailed: 'negative',
};

/** The AI's conflict help as the notice strip offers it. */
export interface NoticeAi {
  name: string;
  /** Why the AI cannot be asked now (off or not ready), or null. */
  reason: string | null;
  onResolve: (opener: HTMLElement) => void;
  onAccept: () => void;
  onStop: () => void;
  onDiscard: () => void;
}

export interface NoticeStripProps {
  notice: Notice | null;
  ai?: NoticeAi | null;
  /** The ways out of the operation the repository is in, or null before its status is known. */
  exits: ExitProps | null;
  /** Null while the conflicts view cannot open. */
  onShowConflicts: (() => void) | null;
  onDismiss: () => void;
  onRetry: () => void;
  /** Opens the editor settings, for a notice that the editor could not start. */
  onEditorSettings?: () => void;
  focusReturnId?: string;
  sync: SyncNoticeActions;
}

/** The notices that offer to show the conflicts while some remain. */
const SHOWS_CONFLICTS: ReadonlySet<Notice['kind']> = new Set(['stopped', 'keptStash']);

const toneOf = (n: Notice) => (n.kind === 'sso' ? (n.background ? 'caution' : 'negative') : n.kind === 'hooks' ? (n.state === 'failed' ? 'negative' : undefined) : TONES[n.kind]);

export function NoticeStrip(p: NoticeStripProps) {
  const ref = useRef<HTMLDivElement>(null);
  const focusReturnId = useLatest(p.focusReturnId);
  useEffect(() => {
    const el = ref.current;
    return () => {
      // eslint-disable-next-line react-hooks/exhaustive-deps -- the id wanted is the latest one, when the notice goes
      if (el?.contains(document.activeElement)) void returnFocusLater(el, byId(focusReturnId.current));
    };
  }, [p.notice, focusReturnId]);
  if (p.notice === null) return null;
  const n = p.notice;
  const text = noticeText(n, p.sync.platform);
  const canDismiss = dismissible(n);
  return (
    <div
      ref={ref}
      className="vorn-notice"
      data-notice={n.kind}
      data-tone={toneOf(n)}
      onKeyDown={(e) => {
        if (e.key === 'Escape' && canDismiss) {
          e.preventDefault();
          if (n.kind === 'aiResolve' && p.ai) p.ai.onDiscard();
          else p.onDismiss();
        }
      }}
    >
      {(n.kind === 'sso' || n.kind === 'auth') && <Icon name="lock" size={14} />}
      {n.kind === 'squashed' && <Icon name="check" size={14} />}
      {n.kind === 'aiResolve' && n.state === 'asking' && <Spinner size={12} />}
      <span className="vorn-notice-text" role="alert" title={text}>
        {text}
      </span>
      {n.kind === 'failed' && n.retry && (
        <button type="button" className="vorn-button vorn-button-small" onClick={p.onRetry}>
          {NOTICE_TEXTS.stashRetry}
        </button>
      )}
      {n.kind === 'editorFailed' && p.onEditorSettings && (
        <button
          type="button"
          className="vorn-button vorn-button-small"
          onClick={() => {
            p.onEditorSettings?.();
            p.onDismiss();
          }}
        >
          {NOTICE_TEXTS.setUpEditor}
        </button>
      )}
      {SHOWS_CONFLICTS.has(n.kind) && p.exits !== null && p.exits.status.conflicted.length > 0 && p.onShowConflicts !== null && (
        <button type="button" className="vorn-button vorn-button-small" onClick={p.onShowConflicts}>
          {NOTICE_TEXTS.showConflicts}
        </button>
      )}
      {SHOWS_CONFLICTS.has(n.kind) && p.ai && p.exits !== null && p.exits.status.conflicted.length > 0 && (
        <button
          type="button"
          className="vorn-button vorn-button-small vorn-button-tonal"
          aria-disabled={p.ai.reason !== null || undefined}
          aria-label={AI_T.resolveWith(p.ai.name)}
          title={p.ai.reason ?? AI_T.resolveWith(p.ai.name)}
          onClick={(e) => p.ai!.reason === null && p.ai!.onResolve(e.currentTarget)}
        >
          <span className="vorn-notice-long">{AI_T.resolveWith(p.ai.name)}</span>
          <span className="vorn-notice-short">{AI_T.resolveShort(p.ai.name)}</span>
        </button>
      )}
      {n.kind === 'aiResolve' && p.ai && <AiResolveButtons notice={n} ai={p.ai} onShowConflicts={p.onShowConflicts} />}
      {p.exits !== null && n.kind !== 'aiResolve' && <ExitButtons {...p.exits} />}
      <SyncNoticeParts key={`${n.kind}`} notice={n} actions={p.sync} />
      {canDismiss && (
        <button
          type="button"
          className="vorn-icon-button"
          aria-label={NOTICE_TEXTS.dismiss}
          title={NOTICE_TEXTS.dismiss}
          onClick={n.kind === 'aiResolve' && p.ai ? p.ai.onDiscard : p.onDismiss}
        >
          <Icon name="close" size={12} />
        </button>
      )}
      {n.kind === 'hookFailed' && n.output !== '' && <HookOutput text={n.output} />}
    </div>
  );
}

/** The buttons of the AI resolution notice, by its state. */
function AiResolveButtons({ notice, ai, onShowConflicts }: { notice: Extract<Notice, { kind: 'aiResolve' }>; ai: NoticeAi; onShowConflicts: (() => void) | null }) {
  const small = 'vorn-button vorn-button-small';
  const show = (label: string) =>
    onShowConflicts !== null && (
      <button type="button" className={small} onClick={onShowConflicts}>
        {label}
      </button>
    );
  if (notice.state === 'asking')
    return (
      <>
        {show(AI_T.showProgress)}
        <button type="button" className={small} onClick={ai.onStop}>
          {AI_T.stop}
        </button>
      </>
    );
  if (notice.state === 'ready')
    return (
      <>
        <button type="button" className={`${small} vorn-button-primary`} onClick={ai.onAccept}>
          {notice.accept}
        </button>
        {show(AI_T.reviewShort)}
        <button type="button" className={small} onClick={ai.onDiscard}>
          {AI_T.discard}
        </button>
      </>
    );
  return <>{show(NOTICE_TEXTS.showConflicts)}</>;
}

/** The branch, or "HEAD" with the detached commit's short SHA once the refs know it. */
function BranchName(p: { status: RepoStatus | null; detached: string | null }) {
  if (p.status === null) return <span className="vorn-toolbar-branch" />;
  if (p.status.branch !== null) return <span className="vorn-toolbar-branch">{p.status.branch}</span>;
  return (
    <span>
      <strong>{DETACHED}</strong>
      {p.detached !== null && <code> {p.detached}</code>}
    </span>
  );
}

export function RepoStatusBar(p: {
  status: RepoStatus | null;
  detached: string | null;
  error: string | null;
  gitVersion: string | null;
  tracking: TrackingFacts | null;
  sync: ReactNode;
  chip?: ReactNode;
  /** The crash and update notices. */
  notices?: ReactNode;
  /** The newest ref or worktree deletion that runs. */
  deleting?: LatestDeletion | null;
}) {
  return (
    <footer className="vorn-statusbar">
      <BranchName status={p.status} detached={p.detached} />
      <TrackingCounts tracking={p.tracking} />
      {p.error !== null && <span className="vorn-caution">{errorSentence(p.error)}</span>}
      <span className="vorn-statusbar-right">
        {p.deleting && (
          <span className="vorn-statusbar-deleting" role="status">
            <Spinner size={12} />
            {deletionText(p.deleting)}
          </span>
        )}
        {p.chip}
        {p.sync}
        {p.notices}
        <span>{gitVersion(p.gitVersion)}</span>
        <span>{TOOLBAR_TEXTS.backendConnected}</span>
      </span>
    </footer>
  );
}
