// The tab's command layer: what the keys, the palette and the menus run while this tab shows.

import { layoutStore } from '../../model/app/layout';
import { REASONS } from '../../model/app/dispatcher';
import { stageAllReason } from '../../model/repo/toolbar';
import { useCommands, useLayer } from '../../kit/commands';
import type { RepoControls } from './useRepoControls';
import type { RepoGraph } from './useRepoGraph';
import type { RepoTab } from './useRepoTab';
import type { RepoViewProps } from './props';
import { inTab } from './props';
import { TOOLBAR_TEXTS } from '../../model/repo/texts';

export function useTabCommands(p: RepoViewProps, t: RepoTab, g: RepoGraph, c: RepoControls) {
  const { dispatcher } = useCommands();
  const { path, session } = p;
  const { current, queueView, wip, hookList, stashList, runnerView, syncView, trackingMap, refList } = t;
  const hookLog = t.tabState.hookLog;
  const { refPanel, graph, headSha } = g;
  const { model } = c;
  const { queue, conflicts } = session;
  const { tool, toolReason } = c;
  useLayer(
    dispatcher,
    'tab',
    {
      run(id) {
        if (id === 'repo.stageAll' || id === 'repo.unstageAll' || id === 'commit.focusSummary' || id === 'graph.wip') g.selectWip();
        if (id === 'repo.stageAll') void queue.stageAll();
        else if (id === 'repo.unstageAll') void queue.unstageAll();
        else if (id === 'commit.focusSummary') {
          layoutStore.setPanel('details', { collapsed: false });
          c.setFocusSummary((n) => n + 1);
        } else if (id === 'view.details') layoutStore.togglePanel('details');
        else if (id === 'view.branches') t.tabView.setBranchesOpen((o) => !o);
        else if (id === 'view.terminal') t.drawer.toggle();
        else if (id === 'repo.addRemote') refPanel.actions.addRemote(null);
        else if (id === 'view.hooks') t.toggleHookLog(inTab(path, '[data-hooks-button]'));
        else if (id === 'repo.stash') tool('stash');
        else if (id === 'repo.fetch') tool('fetch');
        else if (id === 'repo.pull') tool('pull');
        else if (id === 'repo.push') tool('push');
        else if (id === 'repo.branch') tool('branch');
        else if (id === 'view.sidebar') layoutStore.togglePanel('sidebar');
        else if (id === 'repo.pop') tool('pop');
        else if (id === 'repo.showConflicts') conflicts.show();
        else if (id === 'repo.resolveConflicts') conflicts.resolveAll();
        else if (id === 'search.focus') {
          g.searchInput.current?.focus();
          g.searchInput.current?.select();
        } else if (id === 'graph.head' && headSha !== null) void g.repoSearch.locator.locate(headSha);
        else if (id === 'repo.openEditor') session.actions.openEditorOn(null);
      },
      enabled(id) {
        switch (id) {
          case 'repo.stageAll':
            return stageAllReason(current, queueView.busy, 'stage');
          case 'repo.unstageAll':
            return stageAllReason(current, queueView.busy, 'unstage');
          case 'commit.focusSummary':
          case 'graph.wip':
            return wip ? true : REASONS.noChanges;
          case 'repo.openEditor':
          case 'view.details':
          case 'search.focus':
            return true;
          case 'graph.head':
            return graph.snapshot === null || refList === null ? TOOLBAR_TEXTS.loading : headSha === null ? TOOLBAR_TEXTS.firstCommit : true;
          case 'view.branches':
          case 'view.terminal':
            return true;
          case 'repo.addRemote':
            return refList === null ? TOOLBAR_TEXTS.loading : true;
          case 'view.hooks':
            return t.hasHooks ? true : REASONS.noHooks;
          case 'repo.stash':
            return toolReason('stash');
          case 'repo.fetch':
            return toolReason('fetch');
          case 'repo.pull':
            return toolReason('pull');
          case 'repo.push':
            return toolReason('push');
          case 'repo.branch':
            return toolReason('branch');
          case 'view.sidebar':
            return true;
          case 'repo.pop':
            return toolReason('pop');
          case 'repo.showConflicts':
            return current === null ? REASONS.checking : current.conflicted.length > 0 ? true : REASONS.noConflicts;
          case 'repo.resolveConflicts':
            return current === null ? REASONS.checking : current.conflicted.length === 0 ? REASONS.noConflicts : (c.aiReason ?? true);
          default:
            return REASONS.notReady;
        }
      },
    },
    [current, queueView.busy, wip, hookList, hookLog, stashList, runnerView.busy, syncView.running, trackingMap, refList, refPanel.actions, model.controls.branch.disabled, graph.snapshot === null, headSha, c.aiReason],
    p.active,
  );
}
