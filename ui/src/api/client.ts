// The command client: the interface's one road to the back end. One member per command
// (named in camelCase after it; `sendLaunch` calls `launch_message`), one per event, and
// the shell facilities. Each subsystem's module declares its commands, records and
// validators and makes its members; this file puts them together.

import type { Shell } from './shell/shell';
import { AI_COMMANDS, aiApi } from './ai';
import { AI_REVIEW_COMMANDS, aiReviewApi } from './aiReview';
import { APP_COMMANDS, appApi } from './app';
import { BRANCH_COMMANDS, branchApi } from './branches';
import { createCaller } from './command';
import { COMMIT_COMMANDS, commitApi } from './commits';
import { CREDENTIAL_COMMANDS, credentialApi } from './credentials';
import { DESKTOP_COMMANDS, desktopApi } from './desktop';
import { createFacilities, type FacilityEnv } from './facilities';
import { GITHUB_COMMANDS, githubApi } from './github';
import { GRAPH_COMMANDS, graphApi } from './graph';
import { LIBRARY_COMMANDS, libraryApi } from './library';
import { OPERATION_COMMANDS, operationApi } from './operations';
import { PROFILE_COMMANDS, profileApi } from './profiles';
import { REMOTE_COMMANDS, remoteApi } from './remotes';
import { SETTINGS_COMMANDS, settingsApi } from './settings';
import { SQUASH_COMMANDS, squashApi } from './squash';
import { TERMINAL_COMMANDS, terminalApi } from './terminal';
import { WORKING_TREE_COMMANDS, workingTreeApi } from './workingTree';

export type { SearchHandlers } from './graph';
export type { TerminalHandlers } from './terminal';

/** Every command the client calls, by member name: the command's name and the argument keys it sends. */
export const COMMANDS = {
  ...APP_COMMANDS,
  ...CREDENTIAL_COMMANDS,
  ...SETTINGS_COMMANDS,
  ...LIBRARY_COMMANDS,
  ...WORKING_TREE_COMMANDS,
  ...GRAPH_COMMANDS,
  ...COMMIT_COMMANDS,
  ...BRANCH_COMMANDS,
  ...REMOTE_COMMANDS,
  ...OPERATION_COMMANDS,
  ...SQUASH_COMMANDS,
  ...PROFILE_COMMANDS,
  ...AI_COMMANDS,
  ...AI_REVIEW_COMMANDS,
  ...GITHUB_COMMANDS,
  ...TERMINAL_COMMANDS,
  ...DESKTOP_COMMANDS,
};

export function createApi(shell: Shell, env: FacilityEnv = {}) {
  const caller = createCaller(shell);
  return {
    ...appApi(caller),
    ...credentialApi(caller),
    ...settingsApi(caller),
    ...libraryApi(caller),
    ...workingTreeApi(caller),
    ...graphApi(caller),
    ...commitApi(caller),
    ...branchApi(caller),
    ...remoteApi(caller),
    ...operationApi(caller),
    ...squashApi(caller),
    ...profileApi(caller),
    ...aiApi(caller),
    ...aiReviewApi(caller),
    ...githubApi(caller),
    ...terminalApi(caller),
    ...desktopApi(caller),
    ...createFacilities(shell, env),
  };
}

export type Api = ReturnType<typeof createApi>;
