// What opens over the window's screen: the repository dialog, the import sheet, the palette,
// the quit question and the stopping overlay, what's new, the credential prompts, the crash
// marker, the window's own controls, and the launch screen until the hand-off ends.

import type { Api } from '../../api/client';
import type { Platform } from '../../lib/platform';
import { useStore } from '../../lib/store';
import type { AppStores } from '../../model/app/appStores';
import type { AppWindow } from '../../model/app/appWindow';
import type { CommandDispatcher } from '../../model/app/dispatcher';
import type { RepoOpening } from '../../model/app/opening';
import { quitRows, type CloneJobMap } from '../../model/dialogs/cloneJobs';
import { launchStatus, type BootResult } from '../../model/launch/boot';
import type { LaunchPhase } from '../../model/launch/phase';
import { STARTING } from '../../model/launch/texts';
import type { ReleaseNotes } from '../../model/whatsnew/notes';
import { RepoDialog, requestKey } from '../../dialogs/RepoDialog';
import type { DialogRequest } from '../../model/dialogs/repoDialog';
import { githubAccounts, libraryClonePaths } from '../../model/dialogs/githubList';
import { useRepoSettings } from '../../model/app/repoSettings';
import { useWaitingClones } from '../../prompts/CredentialPrompts';
import { ImportSheet } from '../../dialogs/ImportSheet';
import { PathDialog } from '../../dialogs/PathDialog';
import { groupChoice } from '../../model/dialogs/repoDialog';
import { LaunchScreen } from '../../launch/LaunchScreen';
import { WhatsNewDialog } from '../../whatsnew/WhatsNewDialog';
import { CredentialPromptHost } from '../../prompts/CredentialPrompts';
import { CrashMarker } from '../../kit/CrashMarker';
import { Palette } from './Palette';
import { QuitDialog, StoppingOverlay } from './QuitScreens';
import { WindowControls } from './WindowControls';

export interface AppOverlaysProps {
  api: Api;
  platform: Platform;
  stores: AppStores | null;
  cloneJobs: CloneJobMap | null;
  result: BootResult | null;
  handingOff: boolean;
  opening: RepoOpening;
  window: AppWindow;
  commands: CommandDispatcher;
  openHint: string | null;
  palette: boolean;
  setPalette: (open: boolean) => void;
  whatsNew: { version: string; updatedFrom: string | null; notes: ReleaseNotes | null } | null;
  /** Checking again for the notes of an offered release, when possible. */
  retryNotes: { run: () => void; disabled: boolean } | null;
  closeWhatsNew: () => void;
  launch: {
    phase: LaunchPhase;
    splash: string;
    flyTo: (() => { x: number; y: number; width: number; height: number } | null) | null;
    onIteration: () => void;
    onRevealEnd: () => void;
    onRetry: () => void;
  };
}

export function AppOverlays(p: AppOverlaysProps) {
  const { api, platform, stores, result, handingOff, opening, palette, whatsNew, launch } = p;
  const { dialog, cloneParent, askPath } = useStore(opening);
  const { askQuit, stopping, crashMode, frame } = useStore(p.window);
  const home = result?.info.homeDir ?? null;
  return (
    <>
      {dialog && handingOff && stores && (
        <RepoDialogHost
          key={requestKey(dialog)}
          api={api}
          stores={stores}
          request={dialog}
          platform={platform}
          home={home}
          lastCloneParent={cloneParent}
          openHint={p.openHint}
          opening={opening}
        />
      )}
      {askPath && handingOff && <PathDialog api={api} home={home} platform={platform} onPath={opening.openTyped} onClose={opening.closePathAsk} />}
      {stores && handingOff && <ImportSheetHost stores={stores} home={home} platform={platform} />}
      {palette && handingOff && (
        <Palette
          onClose={() => {
            // Off at once: the chosen command runs on the next frame, before effects may have run.
            p.commands.setModal(false, 'palette');
            p.setPalette(false);
          }}
        />
      )}
      {askQuit && stopping === null && (
        <QuitDialog clones={p.cloneJobs ? quitRows(p.cloneJobs) : []} onKeep={() => p.window.answerQuit(false)} onQuit={() => p.window.answerQuit(true)} />
      )}
      {whatsNew && handingOff && (
        <WhatsNewDialog version={whatsNew.version} notes={whatsNew.notes} updatedFrom={whatsNew.updatedFrom} retry={p.retryNotes} onClose={p.closeWhatsNew} />
      )}
      {stopping !== null && <StoppingOverlay kinds={stopping} />}
      <CredentialPromptHost api={api} covered={palette || askQuit || stopping !== null} />
      {crashMode !== null && <CrashMarker area="app" mode={crashMode} />}
      {platform === 'windows' && <WindowControls api={api} maximized={frame.maximized} focused={frame.focused} />}
      {launch.phase !== 'done' && launch.splash !== 'splash' && launch.splash !== 'asking' && (
        <LaunchScreen
          phase={launch.phase}
          floating={false}
          status={result ? launchStatus(result) : STARTING}
          flyTo={launch.flyTo}
          onIteration={launch.onIteration}
          onRevealEnd={launch.onRevealEnd}
          onRetry={launch.onRetry}
        />
      )}
    </>
  );
}

/** The import sheet with the groups it offers. */
function ImportSheetHost(p: { stores: AppStores; home: string | null; platform: Platform }) {
  const settings = useRepoSettings(p.stores.repoSettings);
  return <ImportSheet run={p.stores.imports} home={p.home} platform={p.platform} groups={settings.groups} />;
}

/** The repository dialog with what it reads of the window's stores: accounts, groups, the library. */
function RepoDialogHost(p: {
  api: Api;
  stores: AppStores;
  request: DialogRequest;
  platform: Platform;
  home: string | null;
  lastCloneParent: string | null;
  openHint: string | null;
  opening: RepoOpening;
}) {
  const { stores, opening } = p;
  const settings = useRepoSettings(stores.repoSettings);
  const library = useStore({ get: stores.library.view, subscribe: stores.library.subscribe });
  const waiting = useWaitingClones();
  const clonePaths = libraryClonePaths(library.entries, (path) => library.missing.has(stores.library.key(path)));
  return (
    <RepoDialog
      api={p.api}
      clones={stores.clones}
      request={p.request}
      group={groupChoice(settings.groups, p.request.group)}
      groups={settings.groups}
      platform={p.platform}
      home={p.home}
      lastCloneParent={p.lastCloneParent}
      openHint={p.openHint}
      accounts={githubAccounts(settings.profiles)}
      defaultProfile={settings.global.default}
      clonePaths={clonePaths}
      waiting={waiting}
      onOpenFromDisk={opening.openFolder}
      onOpened={opening.openedFromDialog}
      onClose={() => opening.showDialog(null)}
    />
  );
}
