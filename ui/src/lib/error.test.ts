import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  VornApiError,
  errorFacts,
  errorSentence,
  fixFor,
  fixText,
  hostKeyFix,
  isDetailCode,
  isErrorKind,
  reportDebugFailure,
  reportError,
  reportFailure,
  reportRender,
  scriptLocation,
  setDetailedLogs,
  setLogSink,
  signInFix,
  toApiError,
  watchUncaught,
  type AuthFacts,
} from './error';

// The back end's vocabulary: 57 error kinds and 129 refusal detail codes.
const KINDS = ['gitMissing','notARepo','git','io','settings','repoRead','unknownCommit','staleDiff','repoBusy','hookFailed','nothingToCommit','noRemote','pushRejected','authFailed','ssoBlocked','hostKeyUnknown','hostKeyChanged','networkFailed','timedOut','cancelled','staleLease','localChanges','branchExists','invalidRefName','remoteExists','invalidRemoteName','invalidUrl','branchNotMerged','worktreeDirty','upstreamGone','tagExists','emptyCommit','conflictMarkers','destinationExists','repoNotFound','insideRepo','githubFailed','invalidCloneUrl','invalidFolderName','cloneParentMissing','editorMissing','editorArgsUnsafe','aiMissing','aiOutdated','aiNotAllowed','aiAuth','aiLimit','aiTimedOut','aiFailed','aiModel','aiUnsupported','aiOff','aiAccount','terminalFailed','updateFailed','cliFailed','logsFailed',];
const CODES = ['branchInWorktree','branchCheckedOut','noSuchBranch','noSuchRemoteBranch','noSuchRef','noSuchTag','noSuchCommit','unknownRemote','unusableBranchName','unusableTagName','malformedSha','malformedRevision','notABranchRef','headDetached','headUnborn','notFastForward','noUpstream','upstreamNotRemote','severalPushUrls','severalUrls','noSuchWorktree','mainWorktree','worktreeLocked','onlyWorktree','operationInProgress','unresolvedConflicts','nothingToAbort','nothingToContinue','nothingToSkip','noConflictsToUndo','notConflicted','noConflictRegions','regionChoicesMismatch','nothingToAmend','nothingStaged','nothingToReview','noMergeBase','emptySummary','nulInMessage','multilineSummary','nothingToStash','emptyPlan','emptyPlannedCommit','tooManyPlannedCommits','changePlannedTwice','noSuchChange','noSuchPlannedCommit','refineWithoutDraft','notOnCurrentBranch','branchMoved','nothingToEdit','editedTwice','tooManyToRewrite','shallowHistory','unconvertibleEncoding','rewritesPushed','squashBlocked','pathOutsideRepo','notARepoFile','noPaths','notUntracked','notAFile','noSuchHunk','hunkTooLarge','whitespaceBlindDiff','wrongDiffSide','invalidIgnoreRule','ignoreTracked','gitignoreNotAFile','gitignoreTempExists','fileNotInCommit','fileTooLarge','restoreBlocked','tooManyTerminals','tooManyRepoTerminals','terminalSize','notAByte','promptEmpty','promptTooLong','promptControlChar','promptLeadingDash','promptWithResume','editorTemplateInvalid','editorNotFound','editorInvalid','pathNotAbsolute','nameEmpty','nameTooLong','nameControlChar','tooManyTabs','duplicateTab','activeTabNotOpen','tooManyGroups','invalidGroupId','duplicateGroupId','tooManyGroupRepos','repoInTwoGroups','tooManyAllGroups','groupParentInvalid','subgroupSetsProfile','groupHueInvalid','topGroupNeedsColor','tooManyProfiles','unknownProfile','identityInvalid','githubLoginInvalid','githubAccountMismatch','signingKeyInvalid','profileFileExists','profileFileMissing','profileHasNoIdentity','globalConsentNeeded','includeValueInvalid','globalConfigLocked','globalDefaultUneditable','globalRuleOrderBlocked','globalConfigOff','shellNotFound','avatarsOff','noUpdateReady','updatesOff','noUpdateToDownload','badQuery','tooManyLibraryPaths','tooManyRefs','scanRootMissing','promptGone','wrongPromptAnswer','credentialNotSaved',];

describe('the vocabulary', () => {
  it('knows every kind and code and nothing else', () => {
    expect(KINDS).toHaveLength(57);
    expect(CODES).toHaveLength(129);
    for (const k of KINDS) expect(isErrorKind(k), k).toBe(true);
    for (const c of CODES) expect(isDetailCode(c), c).toBe(true);
    expect(isErrorKind('NoSuchBranch')).toBe(false);
    expect(isDetailCode('io')).toBe(false);
  });

  it('has a sentence of its own for every kind and code, for both providers', () => {
    const io = errorSentence('io');
    const seen = new Set<string>();
    for (const kind of [...KINDS, ...CODES]) {
      for (const provider of ['claude', 'copilot'] as const) {
        const s = errorSentence(kind, { provider, login: 'octo' });
        expect(s.length, kind).toBeGreaterThan(5);
        if (kind !== 'io') expect(s, kind).not.toBe(io);
        seen.add(s);
      }
    }
    // Kinds sharing one sentence by design: unknownCommit and noSuchCommit.
    expect(errorSentence('unknownCommit')).toBe(errorSentence('noSuchCommit'));
    expect(seen.size).toBeGreaterThan(KINDS.length + CODES.length);
  });

  it.each([
    ['gitMissing', {}, "Git wasn't found on PATH."],
    ['staleDiff', {}, 'The file changed. The diff has been reloaded.'],
    ['tooManyAllGroups', {}, 'You have 256 groups and subgroups, the most there can be.'],
    ['credentialNotSaved', {}, "The sign-in couldn't be remembered."],
    ['aiModel', {}, "Claude's model isn't available. Check your Claude plan."],
    ['aiModel', { provider: 'copilot' }, "Copilot's model isn't available on this plan. Check your Copilot plan or ask your admin."],
    ['aiOff', { provider: 'copilot' }, 'AI is off for this repository.'],
    ['aiAccount', { login: 'octo' }, 'Sign in to gh as octo'],
    ['aiAccount', { profile: 'Work' }, 'Add a GitHub account to Work to use Copilot'],
    ['aiAccount', {}, "Add a GitHub account to this repository's git config to use Copilot"],
    ['promptWithResume', {}, 'A resumed AI session takes no prompt.'],
    ['promptWithResume', { provider: 'copilot' }, 'A resumed Copilot session takes no prompt.'],
    ['somethingNew', {}, 'Something went wrong reading from disk.'],
  ] as const)('%s %j reads "%s"', (kind, extra, sentence) => {
    expect(errorSentence(kind, extra)).toBe(sentence);
  });

  it('takes the provider from the error before the extra fields', () => {
    const e = new VornApiError('aiLimit', 'x', null, { provider: 'copilot' });
    expect(errorSentence(e)).toBe("Copilot's usage limit is reached. Try again later.");
    expect(errorSentence(new VornApiError('aiLimit', 'x'), { provider: 'copilot' })).toBe(
      "Copilot's usage limit is reached. Try again later.",
    );
  });
});

describe('toApiError', () => {
  const sso = { org: 'acme', transport: 'https', credential: 'gh', rewritten: false };
  const auth = { transport: 'ssh', helper: false, agent: null, passwordRefused: false, github: true };

  it('returns a VornApiError unchanged', () => {
    const e = new VornApiError('git', 'x');
    expect(toApiError(e)).toBe(e);
  });

  it('keeps a known kind with the fields of the right types', () => {
    const e = toApiError({ kind: 'authFailed', message: 'm', detail: 3, provider: 'gpt', login: 'l', profile: null, host: 7, sso, auth });
    expect(e).toBeInstanceOf(VornApiError);
    expect(e.name).toBe('VornApiError');
    expect(e).toMatchObject({ kind: 'authFailed', message: 'm', detail: null, provider: null, login: 'l', profile: null, host: null });
    expect(e.sso).toEqual(sso);
    expect(e.auth).toEqual(auth);
  });

  it('drops a whole sso or auth record when one field is wrong or missing', () => {
    expect(toApiError({ kind: 'ssoBlocked', sso: { ...sso, credential: 'password' } }).sso).toBeNull();
    expect(toApiError({ kind: 'authFailed', auth: { ...auth, agent: 'yes' } }).auth).toBeNull();
    const { agent: _agent, ...noAgent } = auth;
    expect(toApiError({ kind: 'authFailed', auth: noAgent }).auth).toBeNull();
    expect(toApiError({ kind: 'ssoBlocked', message: 5 }).message).toBe('');
  });

  it('makes text io with the text, and anything else io with "Unexpected backend failure"', () => {
    expect(toApiError('Command nope not found')).toMatchObject({ kind: 'io', message: 'Command nope not found' });
    for (const v of [{ kind: 'made-up', message: 'm' }, null, 42, new Error('boom'), { message: 'x' }]) {
      expect(toApiError(v)).toMatchObject({ kind: 'io', message: 'Unexpected backend failure' });
    }
    expect(errorSentence(toApiError('anything'))).toBe('Something went wrong reading from disk.');
  });

  it('gives the facts views keep, with sso, auth and host only where set', () => {
    expect(errorFacts({ kind: 'aiAccount', provider: 'copilot', login: 'octo', profile: 'Work' })).toStrictEqual({
      kind: 'aiAccount',
      provider: 'copilot',
      login: 'octo',
      profile: 'Work',
    });
    expect(errorFacts({ kind: 'hostKeyChanged', host: 'h' })).toStrictEqual({ kind: 'hostKeyChanged', provider: null, login: null, profile: null, host: 'h' });
  });
});

describe('sign-in and host-key fixes', () => {
  const auth = (a: Partial<AuthFacts>): AuthFacts => ({ transport: 'https', helper: false, agent: null, passwordRefused: false, github: false, ...a });

  it.each([
    [null, 'linux', "Git couldn't sign in to the remote.", undefined],
    [auth({ transport: 'ssh', agent: false }), 'linux', 'Add your key to ssh-agent', 'ssh-add'],
    [auth({ transport: 'ssh', agent: null }), 'linux', 'The remote refused your SSH key', undefined],
    [auth({ transport: 'ssh', agent: true, github: true, passwordRefused: true }), 'linux', 'The remote refused your SSH key', undefined],
    [auth({ github: true, passwordRefused: true, helper: true }), 'linux', 'GitHub needs a token, not your password', 'gh auth login'],
    [auth({ helper: true }), 'linux', 'The remote refused your saved sign-in', undefined],
    [auth({}), 'macos', 'Git has nowhere to keep a sign-in', 'git config --global credential.helper osxkeychain'],
    [auth({}), 'windows', 'Git has nowhere to keep a sign-in', 'git config --global credential.helper manager'],
    [auth({}), 'linux', 'Git has nowhere to keep a sign-in', 'git config --global credential.helper cache'],
  ] as const)('%j on %s gives "%s"', (a, platform, title, command) => {
    const fix = signInFix(a, platform);
    expect(fix.title).toBe(title);
    expect(fix.command).toBe(command);
    if (a === null) expect(fix.fix).toBe('');
  });

  it('quotes a bracketed host off Windows and refuses a host starting with "-"', () => {
    expect(hostKeyFix('[::1]:2222', 'linux').command).toBe("ssh-keygen -R '[::1]:2222'");
    expect(hostKeyFix('[::1]:2222', 'macos').command).toBe("ssh-keygen -R '[::1]:2222'");
    expect(hostKeyFix('[::1]:2222', 'windows').command).toBe('ssh-keygen -R [::1]:2222');
    expect(hostKeyFix('github.com', 'linux')).toMatchObject({ title: 'The SSH key of github.com changed', command: 'ssh-keygen -R github.com' });
    for (const bad of ['-oProxyCommand=x', 'a b', '', null]) {
      const fix = hostKeyFix(bad, 'linux');
      expect(fix.command).toBeUndefined();
      expect(fix.title).toBe("The remote host's SSH key changed. Don't connect until you know why.");
      expect(fix.fix).toMatch(/^Someone may be intercepting/);
    }
  });

  it('picks the fix by kind', () => {
    expect(fixFor(new VornApiError('authFailed', ''), 'linux')?.title).toBe("Git couldn't sign in to the remote.");
    expect(fixFor(new VornApiError('hostKeyChanged', '', null, { host: 'h' }), 'linux')?.command).toBe('ssh-keygen -R h');
    expect(fixFor(new VornApiError('git', ''), 'linux')).toBeNull();
  });

  it('joins title and fix into one line', () => {
    expect(fixText({ title: "Git couldn't sign in to the remote.", fix: '' })).toBe("Git couldn't sign in to the remote.");
    expect(fixText({ title: 'Done!', fix: 'Go on.' })).toBe('Done! Go on.');
    expect(fixText({ title: 'Add your key', fix: 'Load it.' })).toBe('Add your key. Load it.');
  });
});

describe('failure reports', () => {
  afterEach(() => {
    setLogSink(null);
    setDetailedLogs(false);
  });

  it('drops reports before the sink is wired, and never lets the sink fail its caller', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    expect(() => reportFailure('getStatus', 'io')).not.toThrow();
    setLogSink(() => {
      throw new Error('sink broke');
    });
    expect(() => reportFailure('getStatus', 'io')).not.toThrow();
    setLogSink(() => Promise.reject(new Error('rejected')));
    expect(() => reportError('getStatus', 'text')).not.toThrow();
    await new Promise((r) => setTimeout(r, 0));
  });

  it('writes the console warning and sends a failure entry', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    reportError('takeLaunchPaths', { kind: 'repoBusy' });
    expect(warn).toHaveBeenCalledWith('takeLaunchPaths failed', 'repoBusy');
    expect(sent).toEqual([{ source: 'failure', what: 'takeLaunchPaths', kind: 'repoBusy', debug: false }]);
  });

  it('sends debug reports only while detailed logs are on, never about log_client', () => {
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    reportDebugFailure('get_status', 'io');
    setDetailedLogs(true);
    reportDebugFailure('log_client', 'io');
    reportDebugFailure('get_status', 'io');
    expect(sent).toEqual([{ source: 'failure', what: 'get_status', kind: 'io', debug: true }]);
  });

  it('keeps only the file, line and column of the first frame in the program\'s own scripts', () => {
    const origin = 'vorn://localhost';
    const e = new Error('x');
    e.stack = [
      'Error: x',
      '    at f (https://elsewhere.example/assets/evil.js:1:2)',
      '    at g (vorn://localhost/assets/app-AB_c.js:12:34)',
      '    at h (vorn://localhost/assets/main-Z.js:5:6)',
    ].join('\n');
    expect(scriptLocation(e, origin)).toBe('app-AB_c.js:12:34');
    expect(scriptLocation(e, 'http://127.0.0.1:9')).toBeNull();
    expect(scriptLocation('not an error', origin)).toBeNull();
  });

  it('reports render failures with their area', () => {
    const sent: unknown[] = [];
    setLogSink((e) => sent.push(e));
    class GraphError extends Error {
      override name = 'GraphError';
    }
    reportRender(new GraphError('x'), 'graph');
    reportRender('thrown text', 'app');
    expect(sent).toEqual([
      { source: 'render', name: 'GraphError', at: null, area: 'graph' },
      { source: 'render', name: 'Error', at: null, area: 'app' },
    ]);
  });

  it('watches uncaught errors that carry an error object and unhandled rejections', () => {
    const target = new EventTarget() as EventTarget & { location: { origin: string } };
    target.location = { origin: 'vorn://localhost' };
    const sent: unknown[] = [];
    const stop = watchUncaught(target, (e) => sent.push(e));
    const err = new TypeError('bad');
    err.stack = 'TypeError: bad\n    at x (vorn://localhost/assets/app-1.js:3:4)';
    target.dispatchEvent(Object.assign(new Event('error'), { error: err }));
    target.dispatchEvent(Object.assign(new Event('error'), { error: null }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'text' }));
    stop();
    target.dispatchEvent(Object.assign(new Event('error'), { error: err }));
    expect(sent).toEqual([
      { source: 'uncaught', name: 'TypeError', at: 'app-1.js:3:4', rejection: false },
      { source: 'uncaught', name: 'Error', at: null, rejection: true },
    ]);
  });
});
