import { describe, expect, it, vi } from 'vitest';
import { detailedLogsOn, setDetailedLogs, setLogSink, VornApiError } from '../lib/error';
import { CHANNEL_PREFIX } from './shell/protocol';
import { fakeShell } from './shell/fake';
import { COMMANDS, createApi } from './client';

// Every command member: its command and its argument keys, in parameter order.
const MEMBERS: Array<[string, string, string[]]> = [
  ['appInfo', 'app_info', []],
  ['confirmQuit', 'confirm_quit', []],
  ['cancelQuit', 'cancel_quit', []],
  ['takeLaunchPaths', 'take_launch_paths', []],
  ['logClient', 'log_client', ['entry']],
  ['showLogs', 'show_logs', []],
  ['setDebugLogs', 'set_debug_logs', ['on']],
  ['crashNotice', 'crash_notice', []],
  ['dismissCrash', 'dismiss_crash', []],
  ['crashTest', 'crash_test', []],
  ['showWindow', 'show_window', ['fade']],
  ['launchSplash', 'launch_splash', []],
  ['sendLaunch', 'launch_message', ['message']],
  ['answerCredentialPrompt', 'answer_credential_prompt', ['id', 'answer']],
  ['loadSettings', 'load_settings', []],
  ['setTabs', 'set_tabs', ['tabs', 'active']],
  ['setAlias', 'set_alias', ['path', 'alias']],
  ['setPreferences', 'set_preferences', ['preferences']],
  ['setGroups', 'set_groups', ['groups']],
  ['setSeenVersion', 'set_seen_version', ['version']],
  ['openRepo', 'open_repo', ['path']],
  ['relocateRepo', 'relocate_repo', ['from', 'to']],
  ['folderExists', 'folder_exists', ['path']],
  ['loadLibrary', 'load_library', []],
  ['removeFromLibrary', 'remove_from_library', ['paths']],
  ['restoreLibraryEntries', 'restore_library_entries', ['entries']],
  ['forgetFailedClone', 'forget_failed_clone', ['id']],
  ['hideLibraryHint', 'hide_library_hint', []],
  ['missingLibraryPaths', 'missing_library_paths', []],
  ['addToLibrary', 'add_to_library', ['paths']],
  ['scanFolder', 'scan_folder', ['root', 'events']],
  ['cancelScan', 'cancel_scan', []],
  ['cloneRepo', 'clone_repo', ['req']],
  ['cancelClone', 'cancel_clone', ['id']],
  ['initRepo', 'init_repo', ['path']],
  ['getStatus', 'get_status', ['path']],
  ['getDiff', 'get_diff', ['path', 'req']],
  ['stageFiles', 'stage_files', ['path', 'paths']],
  ['unstageFiles', 'unstage_files', ['path', 'paths']],
  ['discardFiles', 'discard_files', ['path', 'paths']],
  ['restoreFiles', 'restore_files', ['path', 'req']],
  ['stageAll', 'stage_all', ['path']],
  ['unstageAll', 'unstage_all', ['path']],
  ['stageHunk', 'stage_hunk', ['path', 'req']],
  ['unstageHunk', 'unstage_hunk', ['path', 'req']],
  ['discardHunk', 'discard_hunk', ['path', 'req']],
  ['ignoreFiles', 'ignore_files', ['path', 'req']],
  ['getGraph', 'get_graph', ['path', 'offset', 'limit', 'options']],
  ['getCommit', 'get_commit', ['path', 'sha']],
  ['locateCommit', 'locate_commit', ['path', 'sha', 'within', 'options']],
  ['searchCommits', 'search_commits', ['path', 'terms', 'options', 'hits', 'rows']],
  ['cancelSearch', 'cancel_search', ['path']],
  ['commit', 'commit', ['path', 'req', 'onHook']],
  ['cancelCommit', 'cancel_commit', ['path']],
  ['amendInfo', 'amend_info', ['path']],
  ['listHooks', 'list_hooks', ['path']],
  ['checkSigningKey', 'check_signing_key', ['signing']],
  ['listRefs', 'list_refs', ['path']],
  ['pushTag', 'push_tag', ['path', 'remote', 'name']],
  ['getTracking', 'get_tracking', ['path']],
  ['branchReport', 'branch_report', ['path']],
  ['branchChecks', 'branch_checks', ['path', 'refs']],
  ['setBaseBranch', 'set_base_branch', ['path', 'refName']],
  ['repoHeads', 'repo_heads', ['paths']],
  ['checkout', 'checkout', ['path', 'req']],
  ['createBranch', 'create_branch', ['path', 'req']],
  ['renameBranch', 'rename_branch', ['path', 'req']],
  ['deleteBranch', 'delete_branch', ['path', 'req']],
  ['setUpstream', 'set_upstream', ['path', 'req']],
  ['unsetUpstream', 'unset_upstream', ['path', 'branch']],
  ['removeWorktree', 'remove_worktree', ['path', 'req']],
  ['createTag', 'create_tag', ['path', 'req']],
  ['deleteTag', 'delete_tag', ['path', 'name']],
  ['push', 'push', ['path', 'req', 'onHook']],
  ['deleteRemoteBranch', 'delete_remote_branch', ['path', 'remote', 'name']],
  ['listRemoteTags', 'list_remote_tags', ['path', 'remote']],
  ['deleteRemoteTag', 'delete_remote_tag', ['path', 'remote', 'name']],
  ['fetch', 'fetch', ['path', 'remote', 'background']],
  ['cancelNetwork', 'cancel_network', ['path']],
  ['addRemote', 'add_remote', ['path', 'req']],
  ['editRemote', 'edit_remote', ['path', 'req']],
  ['removeRemote', 'remove_remote', ['path', 'name']],
  ['testRemoteUrl', 'test_remote_url', ['path', 'url']],
  ['cancelRemoteTest', 'cancel_remote_test', ['path']],
  ['githubForkParent', 'github_fork_parent', ['path', 'url']],
  ['fastForward', 'fast_forward', ['path', 'req']],
  ['dropOptions', 'drop_options', ['path', 'source', 'target']],
  ['pull', 'pull', ['path', 'req']],
  ['checkoutRemote', 'checkout_remote', ['path', 'req']],
  ['listStashes', 'list_stashes', ['path']],
  ['cherryPick', 'cherry_pick', ['path', 'req']],
  ['revert', 'revert', ['path', 'req']],
  ['reset', 'reset', ['path', 'req']],
  ['merge', 'merge', ['path', 'req']],
  ['stashSave', 'stash_save', ['path', 'req']],
  ['stashFiles', 'stash_files', ['path', 'req']],
  ['stashApply', 'stash_apply', ['path', 'req']],
  ['stashDrop', 'stash_drop', ['path', 'sha']],
  ['abortOp', 'abort_op', ['path', 'req']],
  ['continueOp', 'continue_op', ['path', 'req']],
  ['restorePop', 'restore_pop', ['path', 'req']],
  ['markResolved', 'mark_resolved', ['path', 'paths']],
  ['takeSide', 'take_side', ['path', 'req']],
  ['readConflictFile', 'read_conflict_file', ['path', 'file']],
  ['resolveRegions', 'resolve_regions', ['path', 'req']],
  ['skipOp', 'skip_op', ['path', 'req']],
  ['rewriteCheck', 'rewrite_check', ['path', 'sha']],
  ['rewriteCommits', 'rewrite_commits', ['path', 'req']],
  ['squashCheck', 'squash_check', ['path', 'shas', 'target']],
  ['squashSelection', 'squash_selection', ['path', 'shas', 'target']],
  ['squashPreview', 'squash_preview', ['path', 'req', 'onProgress']],
  ['finishSquash', 'finish_squash', ['path', 'req']],
  ['rebase', 'rebase', ['path', 'req']],
  ['rebaseBranch', 'rebase_branch', ['path', 'req', 'onProgress']],
  ['finishRebase', 'finish_rebase', ['path', 'req']],
  ['cancelRebase', 'cancel_rebase', ['path']],
  ['listProfiles', 'list_profiles', []],
  ['saveProfile', 'save_profile', ['file', 'fields']],
  ['addProfileFile', 'add_profile_file', ['path']],
  ['removeProfile', 'remove_profile', ['file']],
  ['setGlobalRules', 'set_global_rules', ['default', 'rules']],
  ['grantGlobalConsent', 'grant_global_consent', []],
  ['moveGlobalUser', 'move_global_user', ['name']],
  ['setRepoProfile', 'set_repo_profile', ['path', 'scope', 'file']],
  ['repoIdentity', 'repo_identity', ['path']],
  ['removeHandSetIdentity', 'remove_hand_set_identity', ['path']],
  ['aiSquashMessage', 'ai_squash_message', ['path', 'req']],
  ['setAiAllowed', 'set_ai_allowed', ['path', 'provider', 'allowed']],
  ['repoAi', 'repo_ai', ['path']],
  ['setAiOverride', 'set_ai_override', ['path', 'choice']],
  ['cancelAi', 'cancel_ai', ['path']],
  ['aiMessage', 'ai_message', ['path', 'req']],
  ['aiCompose', 'ai_compose', ['path']],
  ['commitPlan', 'commit_plan', ['path', 'req']],
  ['stagePlanCommit', 'stage_plan_commit', ['path', 'req']],
  ['rekeyPlan', 'rekey_plan', ['path', 'req']],
  ['aiExplain', 'ai_explain', ['path', 'sha']],
  ['cachedExplanation', 'cached_explanation', ['path', 'sha']],
  ['aiReview', 'ai_review', ['path', 'target', 'fresh']],
  ['cachedReview', 'cached_review', ['path', 'target']],
  ['aiExplainBranch', 'ai_explain_branch', ['path', 'branch', 'base']],
  ['cachedBranchExplanation', 'cached_branch_explanation', ['path', 'branch', 'base']],
  ['aiResolve', 'ai_resolve', ['path', 'req']],
  ['getAvatars', 'get_avatars', ['path', 'reqs']],
  ['cachedGithubRepos', 'cached_github_repos', ['login']],
  ['githubRepos', 'github_repos', ['login', 'onPage']],
  ['githubSignIn', 'github_sign_in', ['login', 'onPage']],
  ['githubAccount', 'github_account', ['login']],
  ['cancelGithubSignIn', 'cancel_github_sign_in', []],
  ['listShells', 'list_shells', []],
  ['listFonts', 'list_fonts', []],
  ['terminalOpen', 'terminal_open', ['path', 'req', 'output', 'exit']],
  ['terminalWrite', 'terminal_write', ['id', 'data', 'binary']],
  ['terminalResize', 'terminal_resize', ['id', 'cols', 'rows']],
  ['terminalAck', 'terminal_ack', ['id', 'bytes']],
  ['terminalClose', 'terminal_close', ['id']],
  ['watchRepo', 'watch_repo', ['path']],
  ['unwatchRepo', 'unwatch_repo', ['path']],
  ['getPreview', 'get_preview', ['path', 'req']],
  ['openInEditor', 'open_in_editor', ['path', 'file']],
  ['revealFile', 'reveal_file', ['path', 'file']],
  ['openFileDefault', 'open_file_default', ['path', 'file']],
  ['openFileVersion', 'open_file_version', ['path', 'req']],
  ['openRepoInEditor', 'open_repo_in_editor', ['path']],
  ['detectEditors', 'detect_editors', []],
  ['updateState', 'update_state', []],
  ['checkForUpdates', 'check_for_updates', []],
  ['downloadUpdate', 'download_update', []],
  ['cancelUpdateDownload', 'cancel_update_download', []],
  ['installUpdate', 'install_update', []],
  ['cliStatus', 'cli_status', []],
  ['installCli', 'install_cli', []],
  ['uninstallCli', 'uninstall_cli', []],
  ['offerCli', 'offer_cli', []],
];

// The argument keys that carry channels, by command.
const CHANNELS: Record<string, string[]> = {
  commit: ['onHook'],
  push: ['onHook'],
  squash_preview: ['onProgress'],
  rebase_branch: ['onProgress'],
  github_repos: ['onPage'],
  github_sign_in: ['onPage'],
  scan_folder: ['events'],
  search_commits: ['hits', 'rows'],
  terminal_open: ['output', 'exit'],
};

function setup() {
  const { shell, backend } = fakeShell('main');
  const api = createApi(shell) as unknown as Record<string, (...args: unknown[]) => Promise<unknown>>;
  return { api, backend };
}

/** The member's parameters: a distinct value per key, handlers where the client makes channels. */
function paramsFor(command: string, keys: string[]): { params: unknown[]; values: Map<string, unknown> } {
  const params: unknown[] = [];
  const values = new Map<string, unknown>();
  const channels = CHANNELS[command] ?? [];
  for (const key of keys) {
    if (command === 'search_commits' && key === 'hits') params.push({ onHits: () => undefined, onRows: () => undefined });
    else if (command === 'terminal_open' && key === 'output') params.push({ onData: () => undefined, onExit: () => undefined });
    else if (channels.includes(key) && (key === 'rows' || key === 'exit')) continue;
    else if (channels.includes(key)) params.push(() => undefined);
    else {
      const value = { value: key };
      values.set(key, value);
      params.push(value);
    }
  }
  return { params, values };
}

describe('command members', () => {
  it('are 174, one per command, and each command has one member', () => {
    expect(MEMBERS).toHaveLength(174);
    expect(new Set(MEMBERS.map((m) => m[1])).size).toBe(174);
    const { api } = setup();
    const commandMembers = Object.keys(api).filter((k) => !k.startsWith('on') && !FACILITY_MEMBERS.includes(k));
    expect(commandMembers.sort()).toEqual(MEMBERS.map((m) => m[0]).sort());
  });

  it('are the members of the declared command tables, each with its command and keys', () => {
    expect(COMMANDS).toEqual(Object.fromEntries(MEMBERS.map(([member, name, keys]) => [member, { name, keys }])));
  });

  it.each(MEMBERS)('%s calls %s with its argument keys in order', async (member, command, keys) => {
    const { api, backend } = setup();
    backend.on(command, () => ({ ok: null }));
    const { params, values } = paramsFor(command, keys);
    void api[member]!(...params).catch(() => undefined);
    await vi.waitFor(() => expect(backend.callsOf(command)).toHaveLength(1));
    expect(backend.calls).toHaveLength(1);
    const args = backend.calls[0]!.args;
    expect(Object.keys(args)).toEqual(keys);
    for (const key of keys) {
      if ((CHANNELS[command] ?? []).includes(key)) expect(args[key]).toMatch(new RegExp(`^${CHANNEL_PREFIX}\\d+$`));
      else expect(args[key]).toBe(values.get(key));
    }
  });
});

const FACILITY_MEMBERS = [
  'pickFolder',
  'pickProgram',
  'readClipboardText',
  'openExternal',
  'onFolderDrop',
  'onFolderHover',
  'windowAction',
  'hostPlatform',
  'onWindowState',
];

describe('the API object', () => {
  it('has 174 command members, 11 event members and 9 shell facilities', () => {
    const { api } = setup();
    const names = Object.keys(api);
    expect(names).toHaveLength(194);
    const events = names.filter((n) => /^on[A-Z]/.test(n) && !FACILITY_MEMBERS.includes(n));
    expect(events.sort()).toEqual(
      [
        'onCredentialPrompt',
        'onCredentialWait',
        'onCredentialPromptClosed',
        'onRepoChanged',
        'onCloneProgress',
        'onLibraryChanged',
        'onQuitStopping',
        'onQuitConfirm',
        'onUpdateState',
        'onLaunchPath',
        'onLaunch',
      ].sort(),
    );
    for (const f of FACILITY_MEMBERS) expect(typeof api[f]).toBe('function');
  });
});

describe('the call wrapper', () => {
  it('passes an answer on unchanged and a missing result as null', async () => {
    const { api, backend } = setup();
    const info = { version: '1.0.0', gitVersion: '2.47.0', platform: 'linux', homeDir: '/home/u', settingsExisted: true };
    backend.ok('app_info', info).ok('cancel_quit', null);
    await expect(api.appInfo!()).resolves.toEqual(info);
    await expect(api.cancelQuit!()).resolves.toBeNull();
    backend.on('confirm_quit', () => ({ ok: undefined }));
    await expect(api.confirmQuit!()).resolves.toBeNull();
  });

  it('sends `within` as null when locateCommit gets none', async () => {
    const { api, backend } = setup();
    backend.ok('locate_commit', 12);
    await expect(api.locateCommit!('/r', 'a'.repeat(40), undefined, { wip: false, stashes: true })).resolves.toBe(12);
    expect(backend.calls[0]!.args).toEqual({ path: '/r', sha: 'a'.repeat(40), within: null, options: { wip: false, stashes: true } });
  });

  it('keeps the kind and fields of the back end error object', async () => {
    const { api, backend } = setup();
    backend.fail('commit', {
      kind: 'hookFailed',
      message: 'a commit hook failed',
      detail: 'lint failed',
      provider: null,
      login: null,
      profile: null,
      sso: null,
      auth: null,
      host: null,
    });
    const error = await api.commit!('/r', { message: 'x', amend: false, skipHooks: false, profile: null }).catch((e) => e);
    expect(error).toBeInstanceOf(VornApiError);
    expect(error).toMatchObject({ kind: 'hookFailed', message: 'a commit hook failed', detail: 'lint failed' });
  });

  it('makes an unknown kind io with "Unexpected backend failure", dropping its own message', async () => {
    const { api, backend } = setup();
    backend.fail('get_status', { kind: 'somethingNew', message: 'new failure' });
    await expect(api.getStatus!('/r')).rejects.toMatchObject({ kind: 'io', message: 'Unexpected backend failure' });
  });

  it('makes a refusal given as text io with that text', async () => {
    const { api, backend } = setup();
    const text = 'invalid args `path` for command `get_status`: command get_status missing required key path';
    backend.on('get_status', () => ({ reject: text }));
    await expect(api.getStatus!('/r')).rejects.toMatchObject({ kind: 'io', message: text });
  });

  it('fails a load_library answer of the wrong shape, although the back end succeeded', async () => {
    const { api, backend } = setup();
    const entry = { path: '/a', addedBy: 'found' };
    backend.ok('load_library', { revision: 3, entries: [entry], hintHidden: false });
    await expect(api.loadLibrary!()).rejects.toMatchObject({ kind: 'io', message: 'load_library returned an unexpected shape' });
    const good = { path: '/a', addedBy: 'imported', lastOpened: null, extra: 1 };
    backend.ok('load_library', { revision: 3, entries: [good], hintHidden: true, more: 1 });
    const view = (await api.loadLibrary!()) as { entries: unknown[] };
    expect(view).toEqual({ revision: 3, entries: [good], hintHidden: true });
    expect(view.entries[0]).toBe(good);
  });

  it('fails an update state whose download has no total', async () => {
    const { api, backend } = setup();
    const release = { version: '1.1.0', notes: null, date: null };
    backend.ok('update_state', { phase: 'downloading', release, received: 10 });
    await expect(api.updateState!()).rejects.toMatchObject({ message: 'update_state returned an unexpected shape' });
    backend.ok('update_state', { phase: 'downloading', release, received: 10, total: null, extra: true });
    await expect(api.updateState!()).resolves.toEqual({ phase: 'downloading', release, received: 10, total: null });
  });

  it('with detailed logs on, reports every failed command once, but never log_client itself', async () => {
    const sent: unknown[] = [];
    setLogSink((entry) => sent.push(entry));
    setDetailedLogs(true);
    try {
      const { api, backend } = setup();
      backend.fail('get_status', { kind: 'notARepo', message: 'x' });
      backend.fail('log_client', { kind: 'io', message: 'x' });
      await api.getStatus!('/r').catch(() => undefined);
      await api.logClient!({ source: 'failure', what: 'x', kind: 'io', debug: false }).catch(() => undefined);
      expect(sent).toEqual([{ source: 'failure', what: 'get_status', kind: 'notARepo', debug: true }]);
      setDetailedLogs(false);
      await api.getStatus!('/r').catch(() => undefined);
      expect(sent).toHaveLength(1);
    } finally {
      setDetailedLogs(false);
      setLogSink(null);
    }
    expect(detailedLogsOn()).toBe(false);
  });

  it('does not send a debug report for a validated answer of the wrong shape', async () => {
    const sent: unknown[] = [];
    setLogSink((entry) => sent.push(entry));
    setDetailedLogs(true);
    try {
      const { api, backend } = setup();
      backend.ok('load_library', { revision: 'x' });
      await api.loadLibrary!().catch(() => undefined);
      expect(sent).toEqual([]);
    } finally {
      setDetailedLogs(false);
      setLogSink(null);
    }
  });

  it('fails calls with io when the connection ends', async () => {
    const { api, backend } = setup();
    backend.on('get_status', () => new Promise(() => undefined));
    const pending = api.getStatus!('/r');
    await vi.waitFor(() => expect(backend.calls).toHaveLength(1));
    backend.disconnect('the connection to the back end closed');
    await expect(pending).rejects.toMatchObject({ kind: 'io', message: 'the connection to the back end closed' });
    await expect(api.appInfo!()).rejects.toMatchObject({ kind: 'io' });
  });
});

