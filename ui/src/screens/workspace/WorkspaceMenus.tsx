// The workspace's menus: a repository's AI, a tab's worktrees, a tab's repository menu, a
// group panel row's repository menu and a group chip's menu (with the active repository's
// first when it is in that group).

import { ContextMenu, type MenuEntry } from '../../kit/ContextMenu';
import { worktreeEntries } from '../../kit/worktreeMenu';
import { combinedMenuEntries, groupMenuEntries, type CombinedAction, type GroupAction } from '../../menus/groupMenu';
import { aiMenuEntries, repoMenuEntries } from '../../menus/repoMenu';
import type { RepoSettingsState } from '../../model/app/repoSettings';
import type { WorkspaceOverlays } from '../../model/app/workspace';
import { chooseAi, completesInMenu, runGroupAction, runRepoAction, type WorkspaceSteps, type WorkspaceView } from '../../model/app/workspaceView';
import type { GroupIndex } from '../../model/groups/groups';
import { findGroup } from '../../model/groups/groups';
import { AI_MENU_TEXTS, TAB_MENU_TEXTS } from '../../model/menus/texts';

const wrapGroup = (e: MenuEntry<GroupAction>): MenuEntry<CombinedAction> =>
  e.kind === 'separator' ? e : e.kind === 'submenu' ? { ...e, entries: e.entries.map(wrapGroup) } : { ...e, action: { owner: 'group', action: e.action } };

export interface WorkspaceMenusProps {
  overlays: WorkspaceOverlays;
  view: WorkspaceView;
  settings: RepoSettingsState;
  index: GroupIndex;
  steps: WorkspaceSteps;
}

export function WorkspaceMenus({ overlays, view, settings, index, steps }: WorkspaceMenusProps) {
  const { aiMenu, worktreeMenu, tabMenu, panelMenu, groupMenu } = overlays;
  const workspace = steps.workspace;
  return (
    <>
      {aiMenu && (
        <ContextMenu
          entries={aiMenuEntries(aiMenu.path, settings.ai[aiMenu.path] ?? null)}
          at={aiMenu.at}
          label={AI_MENU_TEXTS.ai}
          opener={aiMenu.opener}
          onChoose={(action) => action.kind === 'ai' && chooseAi(steps.settings, action.path, action.choice)}
          onClose={(how) => {
            if (how === 'key') aiMenu.opener?.focus();
            workspace.hide('aiMenu');
          }}
        />
      )}
      {worktreeMenu && <WorktreeMenu at={worktreeMenu.at} path={worktreeMenu.path} view={view} steps={steps} />}
      {tabMenu && (() => {
        const { home, input } = view.tabMenu(tabMenu.path);
        return (
          <ContextMenu
            entries={repoMenuEntries(input)}
            at={tabMenu.at}
            label={view.label(home)}
            onChoose={(action) => runRepoAction(steps, home, tabMenu.path, action, tabMenu.at)}
            onClose={() => workspace.hide('tabMenu')}
          />
        );
      })()}
      {panelMenu && (() => {
        const { home, tabPath, input } = view.panelMenu(panelMenu.path, panelMenu.mainPath);
        let completed = false;
        return (
          <ContextMenu
            entries={repoMenuEntries(input)}
            at={panelMenu.at}
            label={view.label(home)}
            onChoose={(action) => {
              completed = completesInMenu(action);
              runRepoAction(steps, home, tabPath, action, panelMenu.at);
            }}
            onClose={() => {
              panelMenu.done(completed);
              workspace.hide('panelMenu');
            }}
          />
        );
      })()}
      {groupMenu && findGroup(settings.groups, groupMenu.id) && (() => {
        const plan = view.groupMenu(groupMenu.id);
        return (
          <ContextMenu
            entries={plan.repo ? combinedMenuEntries(plan.repo.input, plan.group) : groupMenuEntries(plan.group).map((e) => wrapGroup(e))}
            at={groupMenu.at}
            label={findGroup(settings.groups, groupMenu.id)!.name}
            onChoose={(choice) => {
              if (choice.owner === 'repo') runRepoAction(steps, plan.repo!.home, plan.repo!.path, choice.action, groupMenu.at);
              else runGroupAction(steps, { settings, index, isOpen: view.isOpen }, groupMenu.id, choice.action, groupMenu.at);
            }}
            onClose={() => workspace.hide('groupMenu')}
          />
        );
      })()}
    </>
  );
}

function WorktreeMenu({ at, path, view, steps }: { at: { x: number; y: number }; path: string; view: WorkspaceView; steps: WorkspaceSteps }) {
  const home = view.tabHome(path);
  const model = view.worktreeMenu(home, path);
  if (!model) return null;
  return (
    <ContextMenu
      entries={worktreeEntries(model)}
      at={at}
      label={TAB_MENU_TEXTS.worktree}
      onChoose={(action) => steps.runWorktree(action, home, at)}
      onClose={() => steps.workspace.hide('worktreeMenu')}
    />
  );
}
