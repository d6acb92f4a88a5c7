// The command client: the interface's one road to the back end. One member per command
// (named in camelCase after it; `sendLaunch` calls `launch_message`), one per event, and
// the shell facilities. A member call is one command call: no cache, queue, retry or
// time-out. Every failure becomes a `VornApiError`.

import { VornApiError, reportDebugFailure, reportFailure, toApiError } from '../error';
import type { JsonObject } from '../protocol';
import type { Shell } from '../shell/shell';
import { createFacilities, type FacilityEnv } from './facilities';
import { couldNotListenFor, unexpectedShape } from './texts';
import type * as T from './types';
import {
  isHookEvent,
  isRepoPage,
  isScanEvent,
  isSquashProgress,
  readBytes,
  readCloneProgress,
  readCredentialPrompt,
  readCredentialWait,
  readExit,
  readLaunchMessage,
  readLaunchPath,
  readLibraryView,
  readPromptId,
  readQuitConfirm,
  readQuitStopping,
  readRepoChange,
  readRows,
  readUpdateState,
} from './validators';

type Unsubscribe = () => void;

export interface SearchHandlers {
  onHits(hits: T.SearchHit[]): void;
  onRows(rows: number[]): void;
}

export interface TerminalHandlers {
  onData(bytes: Uint8Array): void;
  onExit(code: number | null): void;
}

export function createApi(shell: Shell, env: FacilityEnv = {}) {
  /** The call wrapper: every command member runs through it. */
  async function call<R>(cmd: string, args: JsonObject = {}): Promise<R> {
    try {
      const answer = await shell.invoke(cmd, args);
      return (answer === undefined ? null : answer) as R;
    } catch (thrown) {
      const error = toApiError(thrown);
      reportDebugFailure(cmd, error.kind);
      throw error;
    }
  }

  async function validated<R>(cmd: string, read: (v: unknown) => R | null): Promise<R> {
    const value = read(await call<unknown>(cmd));
    if (value === null) throw new VornApiError('io', unexpectedShape(cmd));
    return value;
  }

  /** Subscribes to an event; the unsubscribe function is answered at once. */
  function subscribe<V>(
    event: string,
    read: (payload: unknown) => V | null,
    handler: (value: V) => void,
    label: string | null = null,
    ready?: () => void,
  ): Unsubscribe {
    let ended = false;
    let undo: Unsubscribe | null = null;
    shell
      .listen(event, label, (payload) => {
        if (ended) return;
        const value = read(payload);
        if (value !== null) handler(value);
      })
      .then(
        (registered) => {
          if (ended) registered();
          else {
            undo = registered;
            ready?.();
          }
        },
        () => {
          console.warn(couldNotListenFor(event));
          reportFailure('listen', 'local');
        },
      );
    return () => {
      if (ended) return;
      ended = true;
      undo?.();
      undo = null;
    };
  }

  /** A channel whose messages that pass the test reach the handler. */
  function channel<V>(read: (message: unknown) => V | null, handler: ((value: V) => void) | undefined): string {
    return shell.channel((message) => {
      const value = read(message);
      if (value !== null) handler?.(value);
    }).arg;
  }

  const hookChannel = (onHook?: (e: T.HookEvent) => void) => channel((m) => (isHookEvent(m) ? m : null), onHook);
  const progressChannel = (onProgress?: (p: T.SquashProgress) => void) =>
    channel((m) => (isSquashProgress(m) ? m : null), onProgress);
  const pageChannel = (onPage: (p: T.RepoPage) => void) => channel((m) => (isRepoPage(m) ? m : null), onPage);

  async function searchCommits(path: string, terms: T.SearchTerm[], options: T.GraphOptions, handlers: SearchHandlers) {
    let hitsEnded = false;
    let rowsEnded = false;
    let yielded = false;
    let bothEnded!: () => void;
    const ends = new Promise<void>((resolve) => {
      bothEnded = resolve;
    });
    const settle = () => {
      if (hitsEnded && rowsEnded) bothEnded();
    };
    const hits = shell.channel((m) => {
      if (yielded || hitsEnded || !Array.isArray(m)) return;
      if (m.length === 0) {
        hitsEnded = true;
        settle();
      } else handlers.onHits(m as T.SearchHit[]);
    }).arg;
    const rows = shell.channel((m) => {
      const decoded = readRows(m);
      if (yielded || rowsEnded || decoded === null) return;
      if (decoded.length === 0) {
        rowsEnded = true;
        settle();
      } else handlers.onRows(decoded);
    }).arg;
    const summary = await call<T.SearchSummary>('search_commits', { path, terms, options, hits, rows });
    await ends;
    yielded = true;
    return summary;
  }

  async function terminalOpen(path: string, req: T.TerminalRequest, handlers: TerminalHandlers) {
    const output = channel(readBytes, handlers.onData);
    const exit = channel(readExit, (e) => handlers.onExit(e.code));
    return call<T.TerminalOpened>('terminal_open', { path, req, output, exit });
  }

  const facilities = createFacilities(shell, env);

  return {
    // Start-up and application shell
    appInfo: () => call<T.AppInfo>('app_info'),
    confirmQuit: () => call<null>('confirm_quit'),
    cancelQuit: () => call<null>('cancel_quit'),
    takeLaunchPaths: () => call<string[]>('take_launch_paths'),
    logClient: (entry: T.ClientLog) => call<null>('log_client', { entry }),
    showLogs: () => call<null>('show_logs'),
    setDebugLogs: (on: boolean) => call<null>('set_debug_logs', { on }),
    crashNotice: () => call<T.CrashNotice | null>('crash_notice'),
    dismissCrash: () => call<null>('dismiss_crash'),
    crashTest: () => call<T.CrashTestMode | null>('crash_test'),
    showWindow: (fade: boolean) => call<null>('show_window', { fade }),
    launchSplash: () => call<boolean>('launch_splash'),
    sendLaunch: (message: T.LaunchMessage) => call<null>('launch_message', { message }),

    // Credential bridge
    answerCredentialPrompt: (id: number, answer: T.CredentialAnswer) =>
      call<null>('answer_credential_prompt', { id, answer }),

    // Settings, preferences and groups
    loadSettings: () => call<T.Settings>('load_settings'),
    setTabs: (tabs: string[], active: string | null) => call<null>('set_tabs', { tabs, active }),
    setAlias: (path: string, alias: string | null) => call<null>('set_alias', { path, alias }),
    setPreferences: (preferences: T.Preferences) => call<null>('set_preferences', { preferences }),
    setGroups: (groups: T.RepoGroup[]) => call<null>('set_groups', { groups }),
    setSeenVersion: (version: string) => call<null>('set_seen_version', { version }),

    // Library, opening and cloning
    openRepo: (path: string) => call<T.RepoSummary>('open_repo', { path }),
    relocateRepo: (from: string, to: string) => call<null>('relocate_repo', { from, to }),
    folderExists: (path: string) => call<boolean>('folder_exists', { path }),
    loadLibrary: () => validated('load_library', readLibraryView),
    removeFromLibrary: (paths: string[]) => call<T.LibraryEntry[]>('remove_from_library', { paths }),
    restoreLibraryEntries: (entries: T.LibraryEntry[]) => call<null>('restore_library_entries', { entries }),
    forgetFailedClone: (id: number) => call<boolean>('forget_failed_clone', { id }),
    hideLibraryHint: () => call<null>('hide_library_hint'),
    missingLibraryPaths: () => call<string[]>('missing_library_paths'),
    addToLibrary: (paths: string[]) => call<number>('add_to_library', { paths }),
    scanFolder: (root: string, onEvent: (event: T.ScanEvent) => void) =>
      call<T.ScanSummary>('scan_folder', { root, events: channel((m) => (isScanEvent(m) ? m : null), onEvent) }),
    cancelScan: () => call<boolean>('cancel_scan'),
    cloneRepo: (req: T.CloneRequest) => call<T.RepoLocation>('clone_repo', { req }),
    cancelClone: (id: number) => call<boolean>('cancel_clone', { id }),
    initRepo: (path: string) => call<T.RepoLocation>('init_repo', { path }),

    // Working tree
    getStatus: (path: string) => call<T.RepoStatus>('get_status', { path }),
    getDiff: (path: string, req: T.DiffRequest) => call<T.FileDiff>('get_diff', { path, req }),
    stageFiles: (path: string, paths: string[]) => call<T.RepoStatus>('stage_files', { path, paths }),
    unstageFiles: (path: string, paths: string[]) => call<T.RepoStatus>('unstage_files', { path, paths }),
    discardFiles: (path: string, paths: string[]) => call<T.RepoStatus>('discard_files', { path, paths }),
    restoreFiles: (path: string, req: T.RestoreFilesRequest) => call<T.RepoStatus>('restore_files', { path, req }),
    stageAll: (path: string) => call<T.RepoStatus>('stage_all', { path }),
    unstageAll: (path: string) => call<T.RepoStatus>('unstage_all', { path }),
    stageHunk: (path: string, req: T.HunkRequest) => call<T.RepoStatus>('stage_hunk', { path, req }),
    unstageHunk: (path: string, req: T.HunkRequest) => call<T.RepoStatus>('unstage_hunk', { path, req }),
    discardHunk: (path: string, req: T.HunkRequest) => call<T.RepoStatus>('discard_hunk', { path, req }),
    ignoreFiles: (path: string, req: T.IgnoreRequest) => call<T.RepoStatus>('ignore_files', { path, req }),

    // Commit graph and search
    getGraph: (path: string, offset: number, limit: number, options: T.GraphOptions) =>
      call<T.GraphPage>('get_graph', { path, offset, limit, options }),
    getCommit: (path: string, sha: string) => call<T.CommitDetails>('get_commit', { path, sha }),
    locateCommit: (path: string, sha: string, within: number | null | undefined, options: T.GraphOptions) =>
      call<number | null>('locate_commit', { path, sha, within: within ?? null, options }),
    searchCommits,
    cancelSearch: (path: string) => call<null>('cancel_search', { path }),

    // Commits and hooks
    commit: (path: string, req: T.CommitRequest, onHook?: (event: T.HookEvent) => void) =>
      call<{ sha: string }>('commit', { path, req, onHook: hookChannel(onHook) }),
    cancelCommit: (path: string) => call<boolean>('cancel_commit', { path }),
    amendInfo: (path: string) => call<T.AmendInfo>('amend_info', { path }),
    listHooks: (path: string) => call<T.HookList>('list_hooks', { path }),
    checkSigningKey: (signing: T.SigningSettings) =>
      call<'found' | 'missing' | 'gpgMissing'>('check_signing_key', { signing }),

    // Branches, tags and worktrees
    listRefs: (path: string) => call<T.RefList>('list_refs', { path }),
    pushTag: (path: string, remote: string, name: string) => call<null>('push_tag', { path, remote, name }),
    getTracking: (path: string) => call<T.TrackingRecord[]>('get_tracking', { path }),
    branchReport: (path: string) => call<T.BranchReport>('branch_report', { path }),
    branchChecks: (path: string, refs: string[]) => call<T.BranchCheck[]>('branch_checks', { path, refs }),
    setBaseBranch: (path: string, refName: string | null) => call<null>('set_base_branch', { path, refName }),
    repoHeads: (paths: string[]) => call<T.RepoHead[]>('repo_heads', { paths }),
    checkout: (path: string, req: T.CheckoutRequest) => call<T.OpResult>('checkout', { path, req }),
    createBranch: (path: string, req: T.CreateBranchRequest) => call<T.OpResult>('create_branch', { path, req }),
    renameBranch: (path: string, req: T.RenameBranchRequest) => call<T.OpResult>('rename_branch', { path, req }),
    deleteBranch: (path: string, req: T.DeleteBranchRequest) => call<T.OpResult>('delete_branch', { path, req }),
    setUpstream: (path: string, req: T.SetUpstreamRequest) => call<T.OpResult>('set_upstream', { path, req }),
    unsetUpstream: (path: string, branch: string) => call<T.OpResult>('unset_upstream', { path, branch }),
    removeWorktree: (path: string, req: T.RemoveWorktreeRequest) => call<T.OpResult>('remove_worktree', { path, req }),
    createTag: (path: string, req: T.CreateTagRequest) => call<T.OpResult>('create_tag', { path, req }),
    deleteTag: (path: string, name: string) => call<T.OpResult>('delete_tag', { path, name }),

    // Remotes and synchronisation
    push: (path: string, req: T.PushRequest, onHook?: (event: T.HookEvent) => void) =>
      call<T.PushResult>('push', { path, req, onHook: hookChannel(onHook) }),
    deleteRemoteBranch: (path: string, remote: string, name: string) =>
      call<null>('delete_remote_branch', { path, remote, name }),
    listRemoteTags: (path: string, remote: string) => call<T.RemoteTags>('list_remote_tags', { path, remote }),
    deleteRemoteTag: (path: string, remote: string, name: string) => call<null>('delete_remote_tag', { path, remote, name }),
    fetch: (path: string, remote: string | null, background: boolean) =>
      call<T.FetchResult>('fetch', { path, remote, background }),
    cancelNetwork: (path: string) => call<boolean>('cancel_network', { path }),
    addRemote: (path: string, req: T.AddRemoteRequest) => call<T.OpResult>('add_remote', { path, req }),
    editRemote: (path: string, req: T.EditRemoteRequest) => call<T.OpResult>('edit_remote', { path, req }),
    removeRemote: (path: string, name: string) => call<T.OpResult>('remove_remote', { path, name }),
    testRemoteUrl: (path: string, url: string) => call<T.UrlTestResult>('test_remote_url', { path, url }),
    cancelRemoteTest: (path: string) => call<boolean>('cancel_remote_test', { path }),
    githubForkParent: (path: string, url: string) => call<T.ForkParent | null>('github_fork_parent', { path, url }),
    fastForward: (path: string, req: T.FastForwardRequest) => call<T.OpResult>('fast_forward', { path, req }),
    dropOptions: (path: string, source: string, target: string) =>
      call<T.DropOptions>('drop_options', { path, source, target }),
    pull: (path: string, req: T.PullRequest) => call<T.PullResult>('pull', { path, req }),
    checkoutRemote: (path: string, req: T.CheckoutRemoteRequest) => call<T.PullResult>('checkout_remote', { path, req }),

    // Operations in progress, conflicts and stashes
    listStashes: (path: string) => call<T.StashEntry[]>('list_stashes', { path }),
    cherryPick: (path: string, req: T.PickRequest) => call<T.OpResult>('cherry_pick', { path, req }),
    revert: (path: string, req: T.PickRequest) => call<T.OpResult>('revert', { path, req }),
    reset: (path: string, req: T.ResetRequest) => call<T.OpResult>('reset', { path, req }),
    merge: (path: string, req: T.MergeRequest) => call<T.OpResult>('merge', { path, req }),
    stashSave: (path: string, req: T.StashSaveRequest) => call<T.OpResult>('stash_save', { path, req }),
    stashFiles: (path: string, req: T.StashFilesRequest) => call<T.OpResult>('stash_files', { path, req }),
    stashApply: (path: string, req: T.StashApplyRequest) => call<T.OpResult>('stash_apply', { path, req }),
    stashDrop: (path: string, sha: string) => call<T.OpResult>('stash_drop', { path, sha }),
    abortOp: (path: string, req: T.AbortRequest) => call<T.OpResult>('abort_op', { path, req }),
    continueOp: (path: string, req: T.ContinueRequest) => call<T.OpResult>('continue_op', { path, req }),
    restorePop: (path: string, req: T.RestorePopRequest) => call<T.OpResult>('restore_pop', { path, req }),
    markResolved: (path: string, paths: string[]) => call<null>('mark_resolved', { path, paths }),
    takeSide: (path: string, req: T.TakeSideRequest) => call<null>('take_side', { path, req }),
    readConflictFile: (path: string, file: string) => call<T.ConflictFile>('read_conflict_file', { path, file }),
    resolveRegions: (path: string, req: T.ResolveRegionsRequest) => call<null>('resolve_regions', { path, req }),
    skipOp: (path: string, req: T.SkipRequest) => call<T.OpResult>('skip_op', { path, req }),

    // Squash, rewrite and rebase
    rewriteCheck: (path: string, sha: string) => call<T.RewriteCheck>('rewrite_check', { path, sha }),
    rewriteCommits: (path: string, req: T.RewriteRequest) => call<T.RewriteResult>('rewrite_commits', { path, req }),
    squashCheck: (path: string, shas: string[], target: string | null) =>
      call<T.SquashCheck>('squash_check', { path, shas, target }),
    squashSelection: (path: string, shas: string[], target: string | null) =>
      call<T.SquashSelection>('squash_selection', { path, shas, target }),
    squashPreview: (path: string, req: T.SquashRequest, onProgress?: (p: T.SquashProgress) => void) =>
      call<T.SquashPreview>('squash_preview', { path, req, onProgress: progressChannel(onProgress) }),
    finishSquash: (path: string, req: T.FinishSquashRequest) => call<T.FinishSquashResult>('finish_squash', { path, req }),
    rebase: (path: string, req: T.RebaseRequest) => call<T.OpResult>('rebase', { path, req }),
    rebaseBranch: (path: string, req: T.RebaseBranchRequest, onProgress?: (p: T.SquashProgress) => void) =>
      call<T.RebaseOutcome>('rebase_branch', { path, req, onProgress: progressChannel(onProgress) }),
    finishRebase: (path: string, req: T.FinishRebaseRequest) => call<null>('finish_rebase', { path, req }),
    cancelRebase: (path: string) => call<boolean>('cancel_rebase', { path }),

    // Profiles, identities and global rules
    listProfiles: () => call<T.ProfileList>('list_profiles'),
    saveProfile: (file: string | null, fields: T.ProfileFields) => call<T.Profile>('save_profile', { file, fields }),
    addProfileFile: (path: string) => call<T.Profile>('add_profile_file', { path }),
    removeProfile: (file: string) => call<null>('remove_profile', { file }),
    setGlobalRules: (defaultProfile: string | null, rules: T.GlobalRule[]) =>
      call<null>('set_global_rules', { default: defaultProfile, rules }),
    grantGlobalConsent: () => call<null>('grant_global_consent'),
    moveGlobalUser: (name: string) => call<null>('move_global_user', { name }),
    setRepoProfile: (path: string, scope: T.RepoScope, file: string | null) =>
      call<null>('set_repo_profile', { path, scope, file }),
    repoIdentity: (path: string) => call<T.RepoIdentity>('repo_identity', { path }),
    removeHandSetIdentity: (path: string) => call<null>('remove_hand_set_identity', { path }),

    // AI tool runner and commit-message composition
    aiSquashMessage: (path: string, req: T.AiSquashMessageRequest) => call<T.MessageDraft>('ai_squash_message', { path, req }),
    setAiAllowed: (path: string, provider: T.AiProvider, allowed: boolean) =>
      call<null>('set_ai_allowed', { path, provider, allowed }),
    repoAi: (path: string) => call<T.RepoAi>('repo_ai', { path }),
    setAiOverride: (path: string, choice: T.AiChoice | null) => call<null>('set_ai_override', { path, choice }),
    cancelAi: (path: string) => call<boolean>('cancel_ai', { path }),
    aiMessage: (path: string, req: T.AiMessageRequest) => call<T.MessageDraft>('ai_message', { path, req }),
    aiCompose: (path: string) => call<T.CommitPlan>('ai_compose', { path }),
    commitPlan: (path: string, req: T.CommitPlanRequest) => call<T.CommitPlanResult>('commit_plan', { path, req }),
    stagePlanCommit: (path: string, req: T.StagePlanCommitRequest) => call<T.RepoStatus>('stage_plan_commit', { path, req }),
    rekeyPlan: (path: string, req: T.RekeyRequest) => call<T.RekeyResult>('rekey_plan', { path, req }),

    // AI explanation, review and conflict resolution
    aiExplain: (path: string, sha: string) => call<T.CommitExplanation>('ai_explain', { path, sha }),
    cachedExplanation: (path: string, sha: string) => call<T.CommitExplanation | null>('cached_explanation', { path, sha }),
    aiReview: (path: string, target: T.ReviewTarget, fresh: boolean) => call<T.CodeReview>('ai_review', { path, target, fresh }),
    cachedReview: (path: string, target: T.ReviewTarget) => call<T.CodeReview | null>('cached_review', { path, target }),
    aiExplainBranch: (path: string, branch: string, base: string) =>
      call<T.BranchExplanation>('ai_explain_branch', { path, branch, base }),
    cachedBranchExplanation: (path: string, branch: string, base: string) =>
      call<T.BranchExplanation | null>('cached_branch_explanation', { path, branch, base }),
    aiResolve: (path: string, req: T.AiResolveRequest) => call<T.AiResolveResult>('ai_resolve', { path, req }),

    // GitHub and avatars
    getAvatars: (path: string, reqs: T.AvatarRequest[]) => call<T.AvatarAnswer[]>('get_avatars', { path, reqs }),
    cachedGithubRepos: (login: string | null) => call<T.SavedGithubList | null>('cached_github_repos', { login }),
    githubRepos: (login: string | null, onPage: (page: T.RepoPage) => void) =>
      call<T.GithubListing>('github_repos', { login, onPage: pageChannel(onPage) }),
    githubSignIn: (login: string | null, onPage: (page: T.RepoPage) => void) =>
      call<T.GithubListing>('github_sign_in', { login, onPage: pageChannel(onPage) }),
    githubAccount: (login: string) => call<boolean>('github_account', { login }),
    cancelGithubSignIn: () => call<boolean>('cancel_github_sign_in'),

    // Terminals, watching and system lists
    listShells: () => call<T.ShellEntry[]>('list_shells'),
    listFonts: () => call<T.FontEntry[]>('list_fonts'),
    terminalOpen,
    terminalWrite: (id: number, data: string | number[], binary: boolean) =>
      call<boolean>('terminal_write', { id, data, binary }),
    terminalResize: (id: number, cols: number, rows: number) => call<boolean>('terminal_resize', { id, cols, rows }),
    terminalAck: (id: number, bytes: number) => call<null>('terminal_ack', { id, bytes }),
    terminalClose: (id: number) => call<boolean>('terminal_close', { id }),
    watchRepo: (path: string) => call<null>('watch_repo', { path }),
    unwatchRepo: (path: string) => call<null>('unwatch_repo', { path }),

    // Desktop integration
    getPreview: (path: string, req: T.PreviewRequest) => call<T.Preview>('get_preview', { path, req }),
    openInEditor: (path: string, file: string) => call<null>('open_in_editor', { path, file }),
    revealFile: (path: string, file: string) => call<null>('reveal_file', { path, file }),
    openFileDefault: (path: string, file: string) => call<null>('open_file_default', { path, file }),
    openFileVersion: (path: string, req: T.VersionRequest) => call<null>('open_file_version', { path, req }),
    openRepoInEditor: (path: string) => call<null>('open_repo_in_editor', { path }),
    detectEditors: () => call<T.EditorKind[]>('detect_editors'),
    updateState: () => validated('update_state', readUpdateState),
    checkForUpdates: () => call<null>('check_for_updates'),
    downloadUpdate: () => call<null>('download_update'),
    cancelUpdateDownload: () => call<null>('cancel_update_download'),
    installUpdate: () => call<null>('install_update'),
    cliStatus: () => call<T.CliStatus>('cli_status'),
    installCli: () => call<T.CliStatus>('install_cli'),
    uninstallCli: () => call<T.CliStatus>('uninstall_cli'),
    offerCli: () => call<unknown>('offer_cli'),

    // Events
    onCredentialPrompt: (handler: (prompt: T.CredentialPrompt) => void) =>
      subscribe('credential-prompt', readCredentialPrompt, handler),
    onCredentialWait: (handler: (wait: T.CredentialWait) => void) => subscribe('credential-wait', readCredentialWait, handler),
    onCredentialPromptClosed: (handler: (id: number) => void) => subscribe('credential-prompt-closed', readPromptId, handler),
    onRepoChanged: (handler: (change: T.RepoChange) => void) => subscribe('repo-changed', readRepoChange, handler),
    onCloneProgress: (handler: (progress: T.CloneProgress) => void) => subscribe('clone-progress', readCloneProgress, handler),
    onLibraryChanged: (handler: (view: T.LibraryView) => void) => subscribe('library-changed', readLibraryView, handler),
    onQuitStopping: (handler: (kinds: T.OperationKind[]) => void) => subscribe('quit-stopping', readQuitStopping, handler),
    onQuitConfirm: (handler: (running: number) => void) => subscribe('quit-confirm', readQuitConfirm, handler),
    onUpdateState: (handler: (state: T.UpdateState) => void) => subscribe('update-state', readUpdateState, handler),
    onLaunchPath: (handler: () => void, ready?: () => void) =>
      subscribe('launch-path', readLaunchPath, () => handler(), null, ready),
    onLaunch: (handler: (message: T.LaunchMessage) => void, ready?: () => void) =>
      subscribe('launch', readLaunchMessage, handler, shell.label, ready),

    // Shell facilities
    ...facilities,
  };
}

export type Api = ReturnType<typeof createApi>;
