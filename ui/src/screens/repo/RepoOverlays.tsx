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
import type { RepoViewProps } from './props';
import type { RepoTab } from './useRepoTab';
import type { RepoGraph } from './useRepoGraph';
import type { RepoFiles } from './useRepoFiles';
import type { RepoControls } from './useRepoControls';
import { useStore } from '../../lib/store';
import { COMMIT_PANEL_TEXTS } from '../../model/details/texts';

/** The AI consent asked before the conflicts, a squash or a branch rebase first send this repository to the AI tool. */
function AiConsents({ p, t, c }: { p: RepoViewProps; t: RepoTab; c: RepoControls }) {
  const { session } = p;
  const { ai } = t;
  const squashAsk = useStore(session.squash).asking;
  const rebaseAsk = useStore(session.rebase).aiAsk;
  const ask =
    t.conflictView.pending !== null
      ? { allow: () => void session.conflicts.onAllow(), cancel: () => session.conflicts.onCancelAllow(), opener: c.consentOpener.current }
      : squashAsk === 'squash'
        ? { allow: () => void session.squash.allow(), cancel: () => session.squash.dismissAsk(), opener: null }
        : rebaseAsk !== null
          ? { allow: () => void session.rebase.allowAi(), cancel: () => session.rebase.dismissAi(), opener: null }
          : null;
  if (ask === null) return null;
  const opener = ask.opener?.isConnected ? ask.opener : null;
  return (
    <AiConsent
      repository={p.label}
      provider={ai.provider}
      login={ai.login}
      opener={opener}
      onAllow={ask.allow}
      onCancel={ask.cancel}
      onDismiss={ask.cancel}
    />
  );
}

function SyncMenu({ t, c }: { t: RepoTab; c: RepoControls }) {
  const { hint } = useCommands();
  const { syncMenu, model, pullNow, fetchAll, setSyncMenu } = c;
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
          : [...(t.current?.remotes ?? [])]
              .sort((a, b) => (a === 'origin' ? -1 : b === 'origin' ? 1 : 0))
              .map((name) => ({ kind: 'item' as const, key: name, label: name, action: () => c.pushTo(name) }))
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

function FileMenu({ p, t, f }: { p: RepoViewProps; t: RepoTab; f: RepoFiles }) {
  const { menu, setMenu } = f;
  if (!menu) return null;
  if (menu.confirm === null)
    return (
      <ContextMenu
        entries={menuEntries(menu.subject, { repo: p.path, platform: p.platform, status: t.current, busy: t.queueView.busy })}
        at={menu.at}
        label={MENU_TEXTS.label}
        opener={menu.element}
        onChoose={(a) => void f.runAction(a, menu.subject, menu.at, menu.element)}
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

export function RepoOverlays({ p, t, g, f, c }: { p: RepoViewProps; t: RepoTab; g: RepoGraph; f: RepoFiles; c: RepoControls }) {
  const { dispatcher, hint } = useCommands();
  const { session } = p;
  const { forceAsk, setForceAsk, repoMenu, setRepoMenu, remoteLayer, editingRemote, dropStash, setDropStash } = c;
  const { menu } = f;
  const hookLog = t.tabState.hookLog;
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
          repository={p.label}
          provider={t.ai.provider}
          login={t.ai.login}
          opener={aiAsk}
          align="left"
          onAllow={allowAi}
          onCancel={() => setAiAsk(null)}
          onDismiss={() => setAiAsk(null)}
        />
      )}
      <SyncMenu t={t} c={c} />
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
      {g.refPanel.overlay}
      {repoMenu && (
        <ContextMenu
          entries={repoMenuEntries((id) => dispatcher.availability(id), hint, { identity: t.ai, allowed: t.aiAllowed })}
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
          api={p.api}
          path={p.path}
          remotes={t.refList?.remotes ?? []}
          editing={editingRemote}
          at={remoteLayer.at}
          opener={remoteLayer.opener}
          saving={c.remoteSave.saving}
          failure={c.remoteSave.failure}
          onSubmit={(request) => void c.saveRemote(request)}
          onCancel={() => g.refPanel.actions.close(true)}
          onDismiss={() => g.refPanel.actions.close()}
        />
      )}
      {hookLog && <HookLog list={t.hookList} log={t.hookRuns.log} at={hookLog} now={Date.now} onClose={() => t.tabView.closeHookLog()} />}
      {menu && menu.confirm === null && <FileMenu p={p} t={t} f={f} />}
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
              f.reportWrite(kind);
            });
          }}
          onCancel={() => setDropStash(null)}
          onDismiss={() => setDropStash(null)}
        />
      )}
      {menu && menu.confirm !== null && <FileMenu p={p} t={t} f={f} />}
      <AiConsents p={p} t={t} c={c} />
    </>
  );
}
