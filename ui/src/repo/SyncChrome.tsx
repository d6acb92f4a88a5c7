// The synchronisation parts of a tab's frame: the buttons of the sync notices, and the
// status bar's tracking counts and sync state.

import { useState } from 'react';
import { errorSentence } from '../lib/error';
import { Icon } from '../kit/Icon';
import { Spinner } from '../kit/Spinner';
import { HookOutput } from '../kit/SmallViews';
import { relativeTime } from '../kit/time';
import { newCommitsText } from '../model/graph/graphModel';
import type { Notice } from '../model/repo/operations';
import { AUTO_FETCH_MS, type SyncKind, type SyncNoticeActions, type SyncView } from '../model/repo/sync';

export type { SyncNoticeActions } from '../model/repo/sync';
import { SYNC_TEXTS, authText, ssoLinks } from '../model/repo/texts';
import type { TrackingFacts } from '../model/repo/toolbar';
import { REBASE_TEXTS } from '../model/rebase/texts';
import { COPIED, COPY } from '../kit/texts';

/** Whether the notice can be dismissed: not while a hook runs or the AI resolves, nor a review's banner. */
export const dismissible = (n: Notice) => !(n.kind === 'hooks' && n.state === 'running') && !(n.kind === 'aiResolve' && n.state === 'asking') && n.kind !== 'aiReview';

function CopyCommand({ command }: { command: string }) {
  const [copied, setCopied] = useState(false);
  return (
    <span className="vorn-notice-command">
      <code title={command}>{command}</code>
      <button
        type="button"
        className="vorn-button vorn-button-small"
        onClick={() => {
          void navigator.clipboard?.writeText(command).catch(() => undefined);
          setCopied(true);
        }}
      >
        {copied ? COPIED : COPY}
      </button>
    </span>
  );
}

const small = 'vorn-button vorn-button-small';

/** The buttons (and the output box) a sync notice carries; null for other notices. */
export function SyncNoticeParts(p: { notice: Notice; actions: SyncNoticeActions }) {
  const n = p.notice;
  const a = p.actions;
  const [showOutput, setShowOutput] = useState(false);
  switch (n.kind) {
    case 'sso':
      return (
        <>
          {ssoLinks(n.failure.sso).map((l) => (
            <button key={l.url} type="button" className={small} onClick={() => a.onOpenLink(l.url)}>
              {l.label}
            </button>
          ))}
          <button
            type="button"
            className={`${small} vorn-button-secondary`}
            onClick={() => (n.background || n.op === 'fetch' ? a.onFetch() : n.op === 'pull' ? a.onPull('fastForward', false) : a.onRetryPush())}
          >
            {n.background ? SYNC_TEXTS.fetchNow : SYNC_TEXTS.retry}
          </button>
        </>
      );
    case 'auth': {
      const command = authText(n.failure, a.platform).command;
      return command ? <CopyCommand command={command} /> : null;
    }
    case 'pullChoice':
      return n.rewritten ? (
        <>
          <button type="button" className={`${small} vorn-button-secondary`} onClick={() => a.onPull('rebase', false)}>
            {SYNC_TEXTS.rebaseMine(n.local)}
          </button>
          <button type="button" className={small} onClick={() => a.onPull('merge', true)}>
            {SYNC_TEXTS.mergeAnyway}
          </button>
        </>
      ) : (
        <>
          <button type="button" className={small} onClick={() => a.onPull('merge', false)}>
            {SYNC_TEXTS.merge}
          </button>
          <button type="button" className={small} onClick={() => a.onPull('rebase', false)}>
            {SYNC_TEXTS.rebase}
          </button>
        </>
      );
    case 'pushRejected':
      return (
        <>
          {a.pullPossible && (
            <button type="button" className={`${small} vorn-button-secondary`} onClick={() => a.onPull('fastForward', false)}>
              {SYNC_TEXTS.pull}
            </button>
          )}
          {n.expect !== null && (
            <button type="button" className={small} aria-haspopup="dialog" onClick={(e) => a.onForcePush(anchorOf(e.currentTarget))}>
              {SYNC_TEXTS.forcePush}
            </button>
          )}
        </>
      );
    case 'hooks':
      return (
        <>
          {n.state === 'running' && <Spinner />}
          {n.output !== '' && (
            <button type="button" className={small} aria-expanded={showOutput} onClick={() => setShowOutput((s) => !s)}>
              {showOutput ? SYNC_TEXTS.hideOutput : SYNC_TEXTS.showOutput}
            </button>
          )}
          {n.state === 'running' ? (
            <button type="button" className={small} onClick={a.onCancel}>
              {SYNC_TEXTS.cancel}
            </button>
          ) : (
            <>
              <button type="button" className={`${small} vorn-button-secondary`} onClick={a.onRetryPush}>
                {SYNC_TEXTS.retry}
              </button>
              <button type="button" className={small} onClick={a.onPushNoHooks}>
                {SYNC_TEXTS.pushWithoutHooks}
              </button>
            </>
          )}
          {showOutput && n.output !== '' && <HookOutput text={n.output} />}
        </>
      );
    case 'refHookFailed':
      return n.output !== '' ? <HookOutput text={n.output} /> : null;
    case 'squashed':
    case 'rewritten':
      return n.upstream !== null && n.expect !== null ? (
        <button type="button" className={small} aria-haspopup="dialog" onClick={(e) => a.onForcePush(anchorOf(e.currentTarget))}>
          {SYNC_TEXTS.forcePush}
        </button>
      ) : null;
    case 'rebaseNeedsCheckout':
      return (
        <button type="button" className={small} aria-haspopup="menu" onClick={(e) => a.onChooseHow?.(anchorOf(e.currentTarget))}>
          {SYNC_TEXTS.chooseHow}
        </button>
      );
    case 'aiReview': {
      const off = n.finishing ? REBASE_TEXTS.finishing : undefined;
      const r = a.review;
      const guard = (action: (() => void) | undefined) => () => {
        if (!n.finishing) action?.();
      };
      return (
        <>
          <button type="button" className={`${small} vorn-button-secondary`} aria-disabled={n.finishing || undefined} title={off} onClick={guard(r?.onAccept)}>
            {REBASE_TEXTS.accept}
          </button>
          <button type="button" className={small} aria-disabled={n.finishing || undefined} title={off} onClick={(e) => guard(() => r?.onOpen(e.detail === 0))()}>
            {REBASE_TEXTS.review}
          </button>
          <button type="button" className={small} aria-disabled={n.finishing || undefined} title={off} onClick={guard(r?.onCancel)}>
            {REBASE_TEXTS.cancel}
          </button>
        </>
      );
    }
    case 'aiMerged':
      return n.merged.length > 0 ? <HookOutput label={SYNC_TEXTS.mergedFiles} text={n.merged.map((m) => `${m.file} in \u201c${m.summary}\u201d`).join('\n')} /> : null;
    case 'aiResolved':
      return n.files.length > 0 ? <HookOutput label={SYNC_TEXTS.mergedFiles} text={n.files.join('\n')} /> : null;
    default:
      return null;
  }
}

const anchorOf = (el: HTMLElement) => {
  const r = el.getBoundingClientRect();
  return { x: r.left, y: r.bottom + 4 };
};

/** Up and down arrows with the counts; "upstream gone" when the upstream was deleted. */
export function TrackingCounts({ tracking }: { tracking: TrackingFacts | null }) {
  if (tracking === null) return null;
  if (tracking.gone) return <span className="vorn-caution">{SYNC_TEXTS.upstreamGone}</span>;
  if (tracking.ahead === 0 && tracking.behind === 0) return null;
  return (
    <span className="vorn-statusbar-tracking" data-tracking="">
      <span aria-hidden="true">
        <Icon name="arrowUp" size={11} />
        {tracking.ahead}
        <Icon name="arrowDown" size={11} />
        {tracking.behind}
      </span>
      <span className="sr-only">{SYNC_TEXTS.tracking(tracking.ahead, tracking.behind)}</span>
    </span>
  );
}

const RUNNING_TEXT: Record<SyncKind, string> = {
  fetch: SYNC_TEXTS.fetching,
  autoFetch: SYNC_TEXTS.fetching,
  pull: SYNC_TEXTS.pulling,
  push: SYNC_TEXTS.pushing,
  deleteRemote: SYNC_TEXTS.pushing,
  pushTag: SYNC_TEXTS.pushing,
  deleteRemoteTag: SYNC_TEXTS.pushing,
  remoteWrite: SYNC_TEXTS.saving,
};

/** The status bar's synchronisation state: running, new commits, a paused auto-fetch, or when it last fetched. */
export function SyncState(p: {
  view: SyncView;
  waiting: boolean;
  now: number;
  onCancel: () => void;
  onShowNews: () => void;
  onFetch: () => void;
  onSsoHelp: () => void;
}) {
  const v = p.view;
  if (v.running !== null) {
    return (
      <span className="vorn-sync-state" data-sync="running">
        <span className="vorn-spinner" style={{ display: "inline-flex" }}>
          <Icon name="fetch" size={12} />
        </span>
        {p.waiting ? SYNC_TEXTS.waiting : RUNNING_TEXT[v.running]}
        {v.running !== 'remoteWrite' && (
          <button type="button" className="vorn-link-button" onClick={p.onCancel}>
            {SYNC_TEXTS.cancel}
          </button>
        )}
      </span>
    );
  }
  if (v.news !== null) {
    return (
      <button type="button" className="vorn-link-button vorn-sync-state" data-sync="news" onClick={p.onShowNews}>
        <Icon name="arrowDown" size={12} />
        {newCommitsText(v.news.count)}
      </button>
    );
  }
  const e = v.backgroundError;
  if (e !== null && e.kind === 'ssoBlocked') {
    return (
      <button type="button" className="vorn-link-button vorn-sync-state vorn-caution" data-sync="sso" title={SYNC_TEXTS.pausedFix(e)} onClick={p.onSsoHelp}>
        <Icon name="lock" size={12} />
        {SYNC_TEXTS.fetchNeedsSso}
      </button>
    );
  }
  if (e !== null) {
    return (
      <button
        type="button"
        className="vorn-link-button vorn-sync-state vorn-caution"
        data-sync="failed"
        title={e.kind === 'authFailed' ? SYNC_TEXTS.pausedRetry : undefined}
        onClick={p.onFetch}
      >
        <Icon name="alert" size={12} />
        {errorSentence(e.kind)}
      </button>
    );
  }
  if (v.lastFetched !== null) {
    return (
      <button
        type="button"
        className="vorn-link-button vorn-sync-state"
        data-sync="fetched"
        title={v.autoFetchOn ? SYNC_TEXTS.autoFetchTip(AUTO_FETCH_MS / 60_000) : SYNC_TEXTS.clickToFetch}
        onClick={p.onFetch}
      >
        {v.autoFetchOn && <span className="vorn-sync-dot" />}
        {SYNC_TEXTS.fetched(relativeTime(v.lastFetched / 1000, Math.max(p.now, v.lastFetched)))}
      </button>
    );
  }
  return null;
}
