// The workspace's dialogs: naming a new group or subgroup, renaming and deleting a group,
// the group editor, a repository's alias, and the repository switcher.

import type { LibraryEntry } from '../../api/types';
import type { Platform } from '../../lib/platform';
import { NameDialog } from '../../menus/NameDialog';
import { aliasFor as aliasOf } from '../../menus/repoMenu';
import type { LibraryStore } from '../../model/app/library';
import type { RepoSettingsState } from '../../model/app/repoSettings';
import { MAX_TABS, type TabsState } from '../../model/app/tabs';
import type { WorkspaceState } from '../../model/app/workspace';
import { dialogEdit, editGroups, saveAlias, saveEdits, switcherPick, type WorkspaceSteps, type WorkspaceView } from '../../model/app/workspaceView';
import type { GroupIndex } from '../../model/groups/groups';
import { findGroup } from '../../model/groups/groups';
import { GROUP_TEXTS as GT } from '../../model/groups/texts';
import { TAB_MENU_TEXTS } from '../../model/menus/texts';
import { switcherItems } from '../../model/switcher/switcher';
import { Switcher } from '../../switcher/Switcher';
import type { StartPageProps } from '../start/StartPage';
import { DeleteGroupDialog, GroupEditor } from './GroupDialogs';

export interface WorkspaceDialogsProps {
  ws: WorkspaceState;
  state: TabsState;
  view: WorkspaceView;
  settings: RepoSettingsState;
  index: GroupIndex;
  steps: WorkspaceSteps;
  entries: readonly LibraryEntry[];
  missing: ReadonlySet<string>;
  library: LibraryStore;
  openKeys: ReadonlySet<string>;
  home: string | null;
  platform: Platform;
  startDialogs: Pick<StartPageProps, 'onCloneAgain' | 'imports'>;
  /** Adds the picked repository's tab and gives its graph the focus once it shows. */
  onPick: (path: string) => void;
}

export function WorkspaceDialogs(p: WorkspaceDialogsProps) {
  const { ws, settings, steps, platform } = p;
  const workspace = steps.workspace;
  const dialog = ws.dialog;
  const closeDialog = () => workspace.hide('dialog');
  const answer = (a: { name: string } | { lift: boolean }) => {
    if (!dialog) return;
    workspace.hide('dialog');
    editGroups(steps.settings, dialogEdit(dialog, a, platform, () => crypto.randomUUID()));
  };
  const named = (id: string) => findGroup(settings.groups, id)?.name ?? '';
  const deleting = dialog?.kind === 'delete' ? findGroup(settings.groups, dialog.id) : null;
  return (
    <>
      {dialog?.kind === 'newGroup' && (
        <NameDialog title={GT.newGroupTitle} field={GT.groupName} submit={GT.create} initial="" at={dialog.at} onClose={closeDialog} onSubmit={(name) => answer({ name })} />
      )}
      {dialog?.kind === 'rename' && (
        <NameDialog
          title={GT.renameTitle(named(dialog.id))}
          field={GT.groupName}
          submit={GT.rename}
          initial={named(dialog.id)}
          at={dialog.at}
          onClose={closeDialog}
          onSubmit={(name) => answer({ name })}
        />
      )}
      {dialog?.kind === 'newSubgroup' && (
        <NameDialog title={GT.newSubgroupTitle(named(dialog.id))} field={GT.groupName} submit={GT.create} initial="" at={dialog.at} onClose={closeDialog} onSubmit={(name) => answer({ name })} />
      )}
      {dialog?.kind === 'delete' && deleting && (
        <DeleteGroupDialog
          group={deleting}
          parent={findGroup(settings.groups, deleting.parent ?? '')}
          impact={dialog.impact}
          at={dialog.at}
          onCancel={closeDialog}
          onDelete={(lift) => answer({ lift })}
        />
      )}
      {ws.editor && (
        <GroupEditor
          request={ws.editor}
          groups={settings.groups}
          profiles={settings.profiles}
          entries={p.entries}
          platform={platform}
          label={p.view.label}
          home={p.home}
          onClose={() => workspace.hide('editor')}
          onSave={(edits, selected) => {
            workspace.hide('editor');
            saveEdits(steps.settings, settings.groups, edits, selected);
          }}
          onImport={(id) => {
            workspace.hide('editor');
            void p.startDialogs.imports?.open(id);
          }}
        />
      )}
      {ws.aliasFor && (() => {
        const path = ws.aliasFor.path;
        return (
          <NameDialog
            title={TAB_MENU_TEXTS.aliasTitle(path)}
            field={TAB_MENU_TEXTS.aliasField}
            submit={TAB_MENU_TEXTS.save}
            initial={p.view.label(path)}
            at={ws.aliasFor.at}
            onClose={() => workspace.hide('aliasFor')}
            onSubmit={(text) => {
              workspace.hide('aliasFor');
              saveAlias(steps.settings, path, aliasOf(path, text));
            }}
          />
        );
      })()}
      {ws.switcher && (
        <Switcher
          items={switcherItems({
            entries: p.entries,
            missing: p.missing,
            aliases: settings.aliases,
            groups: settings.groups,
            index: p.index,
            open: p.openKeys,
            active: p.state.active,
            home: p.home,
            platform,
          })}
          full={p.state.tabs.length >= MAX_TABS}
          onPick={(path, background) => {
            workspace.setSwitcher(false);
            const pick = switcherPick(p.state.tabs, path, background, platform);
            if (pick === 'place') steps.tabs.place(path, null);
            else if (pick === 'add') p.onPick(path);
          }}
          onCloneAgain={p.startDialogs.onCloneAgain}
          onRemove={(path) => void p.library.remove([path])}
          onClose={() => workspace.setSwitcher(false)}
        />
      )}
    </>
  );
}

