// What opens over the tab: the pull and push menus, the force-push question, the ref
// actions' overlays, the repository menu, the remote dialog, the hook log, the file menu
// with its questions, and the stash drop's question.

import { useState } from 'react';
import { ConfirmPopover } from '../../kit/ConfirmPopover';
import { ContextMenu } from '../../kit/ContextMenu';
import { useCommands } from '../../kit/commands';
import { menuEntries } from '../../repo/fileMenu';
import { HookLog } from '../../repo/HookLog';
import { SYNC_TEXTS, FILE_MENU_TEXTS as MENU_TEXTS, REPO_MENU_TEXTS, TOOLBAR_TEXTS } from '../../model/repo/texts';

import { RemoteDialog } from '../../remotes/RemoteDialog';
import { ALLOW_AI, repoMenuEntries, stoppedTool } from '../../repo/toolbarMenu';
import { AiConsent } from '../../kit/AiConsent';
import { reportFailure, toApiError } from '../../lib/error';
import type { RepoScreen } from './useRepoControls';
import { useStore } from '../../lib/store';
import { COMMIT_PANEL_TEXTS } from '../../model/details/texts';

/** The AI consent asked before the conflicts, a squash or a branch rebase first send this repository to the AI tool. */
function AiConsents({ r }: { r: RepoScreen }) {
  const { session, ai } = r;
  const squashAsk = useStore(session.squash).asking;
  const rebaseAsk = useStore(session.rebase).aiAsk;
  const ask =
    r.conflictView.pending !== null
      ? { allow: () => void session.conflicts.onAllow(), cancel: () => session.conflicts.onCancelAllow(), opener: r.consentOpener.current }
      : squashAsk === 'squash'
        ? { allow: () => void session.squash.allow(), cancel: () => session.squash.dismissAsk(), opener: null }
        : rebaseAsk !== null
          ? { allow: () => void session.rebase.allowAi(), cancel: () => session.rebase.dismissAi(), opener: null }
          : null;
  if (ask === null) return null;
  const opener = ask.opener?.isConnected ? ask.opener : null;
  return (
    <AiConsent
      repository={r.label}
      provider={ai.provider}
      login={ai.login}
      opener={opener}
      onAllow={ask.allow}
      onCancel={ask.cancel}
      onDismiss={ask.cancel}
    />
  );
}

function SyncMenu({ r }: { r: RepoScreen }) {
  const { hint } = useCommands();
  const { syncMenu, model, pullNow, fetchAll, setSyncMenu } = r;
  if (!syncMenu) return null;
  const disabled = model.controls.pull.disabled;
  return (
    <ContextMenu
      entries={
        syncMenu.kind === 'pull'
          ? [
              { kind: 'item', key: 'ff', label: TOOLBAR_TEXTS.pullMenu.fastForward, action: () => pullNow(), trailing: hint('repo.pull') ?? undefined, disabled },
              { kind: 'item', key: 'merge', label: TOOLBAR_TEXTS.pullMenu.merge, action: () => pullNow('merge'), disabled },
              { kind: 'item', key: 'rebase', label: TOOLBAR_TEXTS.pullMenu.rebase, action: () => pullNow('rebase'), disabled },
              { kind: 'separator', key: 'sep' },
              { kind: 'item', key: 'fetch', label: TOOLBAR_TEXTS.pullMenu.fetchAll, action: fetchAll, trailing: hint('repo.fetch') ?? undefined, disabled: model.controls.fetch.disabled },
            ]
          : [...(r.current?.remotes ?? [])]
              .sort((a, b) => (a === 'origin' ? -1 : b === 'origin' ? 1 : 0))
              .map((name) => ({ kind: 'item' as const, key: name, label: name, action: () => r.pushTo(name) }))
      }
      at={syncMenu.at}
      label={syncMenu.kind === 'pull' ? TOOLBAR_TEXTS.pullOptions : SYNC_TEXTS.pushTo}
      opener={syncMenu.opener}
      onChoose={(run) => {
        setSyncMenu(null);
        run();
      }}
      onClose={(how) => {
        const opener = syncMenu.opener;
        setSyncMenu(null);
        if (how === 'key') opener?.focus();
      }}
    />
  );
}

function FileMenu({ r }: { r: RepoScreen }) {
  const { menu, setMenu } = r;
  if (!menu) return null;
  if (menu.confirm === null)
    return (
      <ContextMenu
        entries={menuEntries(menu.subject, { repo: r.path, platform: r.platform, status: r.current, busy: r.queueView.busy })}
        at={menu.at}
        label={MENU_TEXTS.label}
        opener={menu.element}
        onChoose={(a) => void r.runAction(a, menu.subject, menu.at, menu.element)}
        onClose={(how) => {
          // A choice that asks first has already put its question in the menu's place.
          if (how === 'choice') return;
          setMenu(null);
          if (how !== 'outside') menu.element.focus();
        }}
      />
    );
  return (
    <ConfirmPopover
      text={menu.confirm.text}
      confirmLabel={menu.confirm.label}
      at={menu.at}
      onConfirm={() => {
        const run = menu.confirm!.run;
        setMenu(null);
        run();
      }}
      onCancel={() => {
        const el = menu.element;
        setMenu(null);
        el.focus();
      }}
      onDismiss={() => setMenu(null)}
    />
  );
}

export function RepoOverlays({ r }: { r: RepoScreen }) {
  const { dispatcher, hint } = useCommands();
  const { session, forceAsk, setForceAsk, repoMenu, setRepoMenu, remoteLayer, editingRemote, hookLog, dropStash, setDropStash, menu } = r;
  const { sync, stashes } = session;
  const [aiAsk, setAiAsk] = useState<HTMLElement | null>(null);
  // Allowing from the consent question: a failure shows in the notice strip unless something else shows there.
  const allowAi = () => {
    setAiAsk(null);
    session.aiAccess.allow().catch((e) => {
      const kind = toApiError(e).kind;
      reportFailure('setAiAllowed', kind);
      if (session.notice.get() === null) session.notice.set({ kind: 'failed', error: kind, retry: false });
    });
  };
  return (
    <>
      {aiAsk && (
        <AiConsent
          repository={r.label}
          provider={r.ai.provider}
          login={r.ai.login}
          opener={aiAsk}
          align="left"
          onAllow={allowAi}
          onCancel={() => setAiAsk(null)}
          onDismiss={() => setAiAsk(null)}
        />
      )}
      <SyncMenu r={r} />
      {forceAsk && (
        <ConfirmPopover
          text={SYNC_TEXTS.forceQuestion(forceAsk.branch, forceAsk.upstream)}
          confirmLabel={SYNC_TEXTS.forceConfirm}
          at={forceAsk.at}
          onConfirm={() => {
            const ask = forceAsk;
            setForceAsk(null);
            void sync.forcePush(ask);
          }}
          onCancel={() => setForceAsk(null)}
          onDismiss={() => setForceAsk(null)}
        />
      )}
      {r.refPanel.overlay}
      {repoMenu && (
        <ContextMenu
          entries={repoMenuEntries((id) => dispatcher.availability(id), hint, { identity: r.ai, allowed: r.aiAllowed })}
          at={repoMenu}
          label={REPO_MENU_TEXTS.label}
          opener={repoMenu.opener}
          onChoose={(id) => {
            setRepoMenu(null);
            const stop = stoppedTool(id);
            if (id === ALLOW_AI) setAiAsk(repoMenu.opener);
            else if (stop) session.aiAccess.stopAllowing(stop).catch((e) => reportFailure('setAiAllowed', toApiError(e).kind));
            else dispatcher.run(id);
          }}
          onClose={(how) => {
            const opener = repoMenu.opener;
            setRepoMenu(null);
            if (how === 'key') opener.focus();
          }}
        />
      )}
      {remoteLayer && (remoteLayer.editing === null || editingRemote !== null) && (
        <RemoteDialog
          key={remoteLayer.epoch}
          api={r.api}
          path={r.path}
          remotes={r.refList?.remotes ?? []}
          editing={editingRemote}
          at={remoteLayer.at}
          opener={remoteLayer.opener}
          saving={r.remoteSave.saving}
          failure={r.remoteSave.failure}
          onSubmit={(request) => void r.saveRemote(request)}
          onCancel={() => r.refPanel.actions.close(true)}
          onDismiss={() => r.refPanel.actions.close()}
        />
      )}
      {hookLog && <HookLog list={r.hookList} log={r.hookRuns.log} at={hookLog} now={Date.now} onClose={() => r.setHookLog(null)} />}
      {menu && menu.confirm === null && <FileMenu r={r} />}
      {dropStash && (
        <ConfirmPopover
          text={COMMIT_PANEL_TEXTS.dropQuestion(dropStash.entry.index)}
          confirmLabel={COMMIT_PANEL_TEXTS.dropConfirm}
          at={dropStash.at}
          onConfirm={() => {
            const sha = dropStash.entry.sha;
            setDropStash(null);
            void session.actions.stashDrop(sha).then((kind) => {
              stashes.refetch();
              session.refetchGraph();
              r.reportWrite(kind);
            });
          }}
          onCancel={() => setDropStash(null)}
          onDismiss={() => setDropStash(null)}
        />
      )}
      {menu && menu.confirm !== null && <FileMenu r={r} />}
      <AiConsents r={r} />
    </>
  );
}
