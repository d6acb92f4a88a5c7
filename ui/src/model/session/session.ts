// The session of one repository tab: the stores the tab reads (status, write queue, commit
// draft and flow, hook runs, operation runner, notice, stashes, refs, tracking, remote
// tags, branch report, conflicts, sync, the commit graph) wired to each other, the selected
// commit, and what a change of the repository refreshes. The workspace makes one per tab
// and disposes it when the tab closes, so nothing of a closed tab keeps listening.

import type { Api } from '../../api/client';
import type { NeedsCheckoutReason } from '../../api/squash';
import type { HookList, RefList, RepoStatus } from '../../api/types';
import { UNLISTED_PROFILES } from '../app/repoSettings';
import { hasChanges } from '../repo/statusCounts';
import { Resource, Store } from '../../lib/store';
import type { Prefetch } from '../launch/boot';
import { ConflictState } from '../conflicts/state';
import { AcceptFlow } from '../conflicts/accept';
import { stopKey } from '../conflicts/model';
import { CommitDraftStore, CommitFlow } from '../repo/commitFlow';
import { HookRunStore } from '../repo/hookRuns';
import { IdentityStore, type IdentityHooks } from '../repo/identity';
import { RemoteTagsStore, refsLoader, stashLoader, trackingLoader } from '../repo/loaders';
import { OperationRunner, type Notice } from '../repo/operations';
import { StatusStore, WriteQueue } from '../repo/status';
import { SyncRunner, type SyncKind } from '../repo/sync';
import { HookListStore, RepoActions } from './actions';
import { DiffCalls } from '../repo/diffPane';
import { CommitEditor, EditStore, RewriteFlow } from '../edits/edits';
import { RebaseState, type Onto } from '../rebase/rebase';
import { SelectionCheck } from '../squash/check';
import { SquashController } from '../squash/controller';
import { NO_PICKS, pickedLocating, updatePickedRows, type Picked } from '../picks/picks';
import { SelectedDetails, WIP_SHA, locateAfterReload, repairSelection, type RepairContext } from '../details/detailsStore';
import { findNear } from '../graph/graphModel';
import { CommitLocator } from '../details/stepping';
import { GraphStore, NO_AVATARS, type GraphAvatars } from '../graph/graphStore';
import { repoWatchFor, type RepoWatchHold } from '../repo/watch';
import type { SquashHint } from '../motion/plan';
import { ComposeFlow } from '../compose/flow';
import { ComposePlanStore, composeReason } from '../compose/plan';
import { AiAccess, type AiAllowList } from '../ai/access';
import { AiIdentityStore, type AiChoiceSource } from '../ai/identity';
import { AiRunner } from '../ai/runner';
import { MessageWriter } from '../repo/aiMessage';
import { TabAnswers, answerSources, type AnswerSources } from '../ai/asks';

/** What the window keeps of AI for every tab: the stored choices and the allow list. */
export interface AiWindow {
  choices: AiChoiceSource;
  allowList: AiAllowList;
}

/** A window without stored choices, where no tool is allowed anywhere (tests of other parts). */
export const NO_AI_WINDOW: AiWindow = {
  choices: { stored: () => undefined, report: () => undefined },
  allowList: { isAllowed: () => false, allowedFor: () => [], set: async () => undefined, subscribe: () => () => undefined },
};

/** Opens the choice of how to rebase a branch where the menu that asked was, if nothing opened since; false when it did not open. */
export type OpenRebaseChoice = (branch: string, onto: Onto, reason: NeedsCheckoutReason | null, epoch: number | null) => boolean;

/** The selected row of the graph: a commit and where it stands. */
export interface Selection {
  sha: string;
  index: number;
}

/** A store that tells its owner about each change, without holding a listener. */
class Watched<T> extends Store<T> {
  constructor(
    initial: T,
    private readonly changed: () => void,
  ) {
    super(initial);
  }

  override set(next: T): void {
    if (Object.is(next, this.get())) return;
    super.set(next);
    this.changed();
  }
}

export class RepoSession {
  readonly status: StatusStore;
  readonly queue: WriteQueue;
  readonly drafts = new CommitDraftStore();
  readonly hooks = new HookRunStore();
  readonly notice = new Store<Notice | null>(null);
  readonly stashes;
  readonly refs;
  readonly remoteTags: RemoteTagsStore;
  readonly tracking;
  /** The branch report, read only while the branches view shows it or a scope narrows the branches. */
  readonly report;
  readonly flow: CommitFlow;
  readonly runner: OperationRunner;
  readonly conflicts: ConflictState;
  /** Accepting every AI suggestion and continuing the operation, one run at a time. */
  readonly acceptAi: AcceptFlow;
  readonly sync: SyncRunner;
  /** The selected commit, set as soon as it is chosen: answers that arrive before the next render act on it. */
  readonly selection = new Store<Selection | null>(null);
  /** The details of the selected commit, following the selection. */
  readonly details: SelectedDetails;
  /** The repository's hooks, read on opening and after every change of the status. */
  readonly hookListing: HookListStore;
  readonly actions: RepoActions;
  /** The calls behind a file's diff: the diff pane's loads and writes, its preview and the rebase review's diffs. */
  readonly diffs: DiffCalls;
  /** Who the tab commits as, read while the commit form shows it. */
  readonly identity: IdentityStore;
  /** The commits picked in the graph and the branch chosen to squash them on. */
  readonly picks = new Watched<Picked>(NO_PICKS, () => this.picksChanged());
  readonly squashTarget = new Watched<string | null>(null, () => this.picksChanged());
  readonly squashCheck: SelectionCheck;
  readonly squash: SquashController;
  /** Edits of commit messages and authors waiting to be applied, the form of the selected commit, and the apply. */
  readonly edits = new EditStore();
  readonly editor: CommitEditor;
  readonly rewrite: RewriteFlow;
  /** The branch rebased in memory and the result held for review. */
  readonly rebase: RebaseState;
  /** Which AI tool the repository uses, as the views read it. */
  readonly ai: AiIdentityStore;
  /** The one way the tab runs AI work: one job at a time. */
  readonly aiRunner: AiRunner;
  /** Whether the tool may see this repository, and allowing it. */
  readonly aiAccess: AiAccess;
  /** The AI's plan of commits for the working changes. */
  readonly compose: ComposeFlow;
  /** The AI's hand in the commit form. */
  readonly messageWriter: MessageWriter;
  /** The AI's explanations and reviews, the branch card and a menu's request on its way to the details panel. */
  readonly answers: TabAnswers;
  /** Where those answers are looked up and asked. */
  readonly answerSources: AnswerSources;
  /** The tab's pages of the commit graph, loaded while a view shows them. */
  readonly graph: GraphStore;
  /** Moves the selection to a commit by its SHA; only the newest locate is taken. */
  readonly locator: CommitLocator;
  /** The commit each deleted branch grew from, as the graph saw it leave: where a selection on its vanished commits falls back to. */
  readonly leavingBases = new Map<string, { base: string }>();

  /** Who hears of each located commit: the view scrolls to its row. */
  private readonly located = new Set<(row: number, quiet: boolean) => void>();
  /** The squash that landed, for the graph's next transition to gather into its commit. */
  private squashHint: SquashHint | null = null;
  /** How the refs' overlays open the rebase choice, while they show. */
  private rebaseChoice: OpenRebaseChoice | null = null;
  /** Whether a view shows the branch report (the branches view, or a scope that narrows the branches). */
  private reportShown = false;
  /** The status the hook listing was last read after; undefined before the first. */
  private hooksReadWith: RepoStatus | null | undefined = undefined;
  /** Whether a network operation ran at the last look. */
  private syncRan = false;
  /** The selections already moved once off a commit that vanished with its branch. */
  private readonly repaired = new Set<string>();
  /** What the repository's AI was last asked with. */
  private aiAskedWith: { home: string; profiles: unknown; storedAi: unknown } | null = null;
  private readonly watches = new Set<RepoWatchHold>();
  private disposed = false;

  constructor(
    private readonly api: Api,
    readonly path: string,
    prefetch: Prefetch | null,
    identityHooks: IdentityHooks = {},
    aiWindow: AiWindow = NO_AI_WINDOW,
    readonly plans: ComposePlanStore = new ComposePlanStore(),
    avatars: GraphAvatars = NO_AVATARS,
  ) {
    const graph = (this.graph = new GraphStore(api, path, avatars, prefetch?.graph ?? null));
    this.locator = new CommitLocator(api, path, {
      options: () => graph.shownOptions,
      onFound: (sha, row, quiet) => {
        graph.get().ensureRow(row);
        this.selection.set({ sha, index: row });
        this.picks.set(NO_PICKS);
        for (const listener of [...this.located]) listener(row, quiet);
      },
    });
    const ai = (this.ai = new AiIdentityStore(api, path, path, aiWindow.choices));
    const aiRunner = (this.aiRunner = new AiRunner(api, path, () => ai.get().ready));
    this.aiAccess = new AiAccess(path, ai, aiRunner, aiWindow.allowList);
    this.messageWriter = new MessageWriter(api, path, this.drafts, this.aiAccess);
    this.answers = new TabAnswers(aiRunner);
    this.answerSources = answerSources(api, path);
    const status = (this.status = new StatusStore(api, path, prefetch?.status.take() ?? null));
    const queue = (this.queue = new WriteQueue(api, path, status.apply));
    const { drafts, hooks, notice } = this;
    const stashes = (this.stashes = stashLoader(api, path));
    const refs = (this.refs = refsLoader(api, path, prefetch?.refs.take() ?? null));
    const remoteTags = (this.remoteTags = new RemoteTagsStore(api, path));
    const tracking = (this.tracking = trackingLoader(api, path));
    const report = (this.report = new Resource('branchReport', () => api.branchReport(path)));
    this.details = new SelectedDetails(api, path, {
      selection: this.selection,
      refs,
      stashes,
      onGone: () => {
        this.selection.set(null);
        this.picks.set(NO_PICKS);
      },
    });
    this.hookListing = new HookListStore(api, path);
    this.actions = new RepoActions(api, path, queue, notice);
    this.diffs = new DiffCalls(api, path);
    const identity = (this.identity = new IdentityStore(api, path, identityHooks));
    const compose = (this.compose = new ComposeFlow(api, path, {
      plans: this.plans,
      drafts,
      status: () => status.get().status,
      submit: queue.submit,
      unstageAll: queue.unstageAll,
      refetchHistory: () => {
        refs.refetch();
        tracking.refetch();
        this.refetchGraph();
      },
      refetchStatus: status.refetch,
      onClean: (sha) => this.onClean(sha),
      runner: aiRunner,
      allowed: () => this.aiAccess.allowed(),
      allow: () => this.aiAccess.allow(),
      unavailable: () => this.composeReason() !== null,
      listing: () => identity.get().listing,
    }));
    // An answer of the tab's tool proves wrong what that tool's failures said before.
    aiRunner.onAnswered(() => {
      const provider = ai.get().provider;
      this.messageWriter.toolAnswered(provider);
      compose.toolAnswered(provider);
    });
    this.flow = new CommitFlow(api, path, {
      plan: compose,
      listing: () => identity.get().listing,
      submit: queue.submit,
      refetchHistory: () => this.refetchGraph(),
      refetchStatus: status.refetch,
      onClean: (sha) => this.onClean(sha),
      drafts,
      hooks,
      hookList: () => this.hookList,
      push: (remote, skipHooks) => this.sync.push(remote, skipHooks),
      refs: () => refs.get().value,
    });
    const runner = (this.runner = new OperationRunner(api, path, {
      submit: queue.submit,
      report: (n) => notice.set(n),
      refetchStashes: () => {
        stashes.refetch();
        this.refetchGraph();
      },
      refetchHistory: () => {
        refs.refetch();
        tracking.refetch();
        if (this.reportShown) report.refetch();
        this.refetchGraph();
      },
      status: () => status.get().status,
      hasNotice: () => notice.get() !== null,
    }));
    this.conflicts = new ConflictState(api, path, queue.submit);
    this.conflicts.connectAi(this.aiAccess);
    const conflicts = this.conflicts;
    this.acceptAi = new AcceptFlow({
      acceptAll: () => conflicts.acceptAll(),
      stopKey: () => {
        const now = status.get().status;
        return now === null ? null : stopKey(now);
      },
      status: () => status.get().status,
      run: (op, options) => runner.run(op, options),
      report: (n) => notice.set(n),
    });
    const tipOf = (branch: string) => refs.get().value?.local.find((b) => b.name === branch)?.target ?? null;
    const refetchHistory = () => {
      refs.refetch();
      tracking.refetch();
      this.refetchGraph();
    };
    const squashCheck = (this.squashCheck = new SelectionCheck(api, path, tipOf));
    this.squash = new SquashController(api, path, {
      check: () => squashCheck.get().check,
      picks: () => ({ shas: this.picks.get().shas, target: this.squashTarget.get() }),
      recheck: squashCheck.recheck,
      copyBranches: () => copyBranches(squashCheck.get().check, refs.get().value),
      report: (n) => notice.set(n),
      select: (sha) => this.selectSha(sha),
      refetchHistory,
      hint: (h) => (this.squashHint = h),
      ai: this.aiAccess,
    });
    const edits = this.edits;
    this.editor = new CommitEditor(api, path, edits, tipOf, (file) => identity.get().listing?.profiles.some((p) => p.file === file && !p.missing) ?? false);
    this.rewrite = new RewriteFlow(api, path, edits, {
      branch: () => status.get().status?.branch ?? null,
      busy: () => runner.get().busy !== null || queue.get().busy,
      selected: () => this.selection.get()?.sha ?? null,
      select: (sha) => this.selectSha(sha),
      report: (n) => notice.set(n),
      head: (branch) =>
        api.listRefs(path).then(
          (list) => list.local.find((b) => b.name === branch)?.target ?? null,
          () => null,
        ),
      refetchHistory,
    });
    this.rebase = new RebaseState(api, path, {
      run: (op, options) => runner.run(op, options),
      report: (n) => notice.set(n),
      clear: () => notice.set(null),
      refetchHistory,
      openChoice: (branch, onto, reason, epoch) => this.rebaseChoice?.(branch, onto, reason, epoch) ?? false,
      ai: () => this.aiAccess,
    });
    this.sync = new SyncRunner(api, path, {
      pull: (req) => runner.run({ kind: 'pull', ...req }, { queued: true }),
      status: () => status.get().status,
      tracking: () => tracking.get().value,
      refs: () => refs.get().value,
      hookList: () => this.hookList,
      hooks,
      localBusy: () => runner.get().busy !== null,
      report: (n) => notice.set(n),
      clearHooks: () => {
        if (notice.get()?.kind === 'hooks') notice.set(null);
      },
      refreshRemoteTags: (remote) => remoteTags.refresh(remote ?? undefined),
      changeRemoteTag: (remote, name, pushed) => remoteTags.change(remote, name, pushed),
    });
  }

  /** Reads the graph's visible pages again. */
  refetchGraph(): void {
    this.graph.get().refetch();
  }

  private selectSha(sha: string): void {
    void this.locator.locate(sha);
  }

  /** A new commit left the tree clean: it is selected when nothing or the working changes were. */
  private onClean(sha: string): void {
    const sel = this.selection.get();
    if (sel === null || sel.sha === WIP_SHA) void this.locator.locate(sha, true, { wip: false, stashes: this.graph.shownOptions.stashes });
  }

  /** Tells the listener the row of each commit the locator found, after selecting it; the answer stops it. */
  onLocated(listener: (row: number, quiet: boolean) => void): () => void {
    this.located.add(listener);
    return () => void this.located.delete(listener);
  }

  /** The squash that landed since the last call, once. */
  takeSquashHint(): SquashHint | null {
    const hint = this.squashHint;
    this.squashHint = null;
    return hint;
  }

  /** The refs' overlays open the rebase choice while they show; the answer takes the way back. */
  lendRebaseChoice(open: OpenRebaseChoice): () => void {
    this.rebaseChoice = open;
    return () => {
      if (this.rebaseChoice === open) this.rebaseChoice = null;
    };
  }

  /** Whether a view shows the branch report: it loads now, and again after each change of the history while it shows. */
  setReportShown(shown: boolean): void {
    this.reportShown = shown;
    if (shown) this.report.refetch();
  }

  /**
   * Has the back end watch the repository while a view shows the tab, `visible` while it is
   * the tab in front. A change of the refs reads the history again, and every change reads
   * the status; the changes of a hidden tab wait until it shows. The answer tells whether
   * the tab shows and ends the watch.
   */
  watch(visible: boolean): RepoWatchHold {
    if (this.disposed) return { setVisible: () => undefined, release: () => undefined };
    const hold = repoWatchFor(this.api).register(this.path, { onRefs: () => this.refsChanged(), onStatus: this.status.refetch }, visible);
    const own: RepoWatchHold = {
      setVisible: (v) => hold.setVisible(v),
      release: () => {
        this.watches.delete(own);
        hold.release();
      },
    };
    this.watches.add(own);
    return own;
  }

  /**
   * Ties the tab's stores to each other while a view shows the tab, and starts its loads. A new
   * status tells the sync, the operation runner and the conflicts, reads the hook listing
   * again (the first status the tab opened on is no change), shows the write queue's errors
   * while there are changes, gives the next changes a new review once the tree went clean,
   * re-keys the compose plan to it, and takes the selection off the working-changes row once
   * there are none, and tells the rewrite of commit messages the checked-out branch. A new
   * selection drops a menu's AI request that no longer concerns it, and another commit
   * closes the form editing one. New refs tell the remote tags their remotes and the squash check its heads. A
   * network operation that ends reads the refs, the tracking and the graph again, for what it
   * changed on the remote side. A reloaded graph locates the selection and the picks again. The answer unties them and stops reading the status.
   */
  connect(): () => void {
    if (this.disposed) return () => undefined;
    this.status.start();
    for (const loader of [this.stashes, this.refs, this.tracking]) loader.start();
    let status: RepoStatus | null | undefined = undefined;
    const statusChanged = () => {
      const now = this.status.get().status;
      if (now === status) return;
      status = now;
      const first = this.hooksReadWith === null;
      this.hooksReadWith = now;
      if (!first) this.hookListing.refresh();
      this.sync.statusChanged();
      if (now) this.runner.observe(now);
      if (now) this.conflicts.observe(now);
      const changes = now !== null && hasChanges(now);
      this.queue.setErrorsVisible(changes);
      if (now !== null) this.answers.statusChanged(changes);
      this.compose.onStatus();
      this.rewrite.branchChanged(now?.branch ?? null);
      this.wipGone();
    };
    let refs: RefList | null | undefined = undefined;
    const refsChanged = () => {
      const now = this.refs.get().value;
      if (now === refs) return;
      refs = now;
      if (now) this.remoteTags.setRemotes(now.remotes.map((r) => r.name));
      this.squashCheck.refsChanged();
    };
    const syncChanged = () => {
      const running = this.sync.get().running !== null;
      if (this.syncRan && !running) {
        this.refs.refetch();
        this.tracking.refetch();
        this.refetchGraph();
      }
      this.syncRan = running;
    };
    let selected: string | null | undefined = undefined;
    const selectionChanged = () => {
      this.selectionChanged();
      const now = this.selection.get()?.sha ?? null;
      if (now === selected) return;
      selected = now;
      this.editor.cancel();
    };
    let snapshot = this.graph.get().snapshot;
    let reload: { abandoned: boolean } | null = null;
    const graphChanged = () => {
      const before = snapshot;
      snapshot = this.graph.get().snapshot;
      if (before === null || snapshot === null || before === snapshot) return;
      if (reload) reload.abandoned = true;
      reload = { abandoned: false };
      this.locateAfterReload(reload);
    };
    const offs = [
      this.status.subscribe(statusChanged),
      this.refs.subscribe(refsChanged),
      this.sync.subscribe(syncChanged),
      this.selection.subscribe(selectionChanged),
      this.graph.subscribe(graphChanged),
      () => {
        if (reload) reload.abandoned = true;
      },
    ];
    syncChanged();
    refsChanged();
    statusChanged();
    selectionChanged();
    return () => {
      for (const off of offs) off();
      this.status.stop();
    };
  }

  /**
   * After the graph reloaded, the selection and the picks are located again: the picks follow
   * their commits and those that left the history are dropped; a selected commit that vanished
   * falls back to the commit its deleted branch grew from when one was seen, else to HEAD.
   */
  private locateAfterReload(token: { readonly abandoned: boolean }): void {
    const options = this.graph.shownOptions;
    const repair: RepairContext = {
      api: this.api,
      path: this.path,
      options,
      selection: () => this.selection.get(),
      head: this.refs.get().value?.head.target ?? null,
      setSelection: (next) => {
        this.selection.set(next);
        if (next === null) this.picks.set(NO_PICKS);
      },
      bases: this.leavingBases,
      repaired: this.repaired,
      shown: (sha, near) => findNear(this.graph.get(), sha, near) !== null,
    };
    const afterReload = (sha: string, row: number | null) => {
      this.picks.update((p) => updatePickedRows(p, new Map([[sha, row]])));
      void repairSelection(repair, sha, row);
    };
    const picked = pickedLocating(this.picks.get(), (row) => this.graph.get().rowAt(row)?.sha, (change) => this.picks.update(change));
    void locateAfterReload(this.api, this.path, options, this.selection.get(), afterReload, picked, token);
  }

  /** A menu's AI request on its way to the details panel goes when the selection leaves both ends of it. */
  private selectionChanged(): void {
    this.answers.selected(this.selection.get()?.sha ?? null);
    this.wipGone();
  }

  /** The working-changes row selected while there are no changes: the selection and the picks go. */
  private wipGone(): void {
    const now = this.status.get().status;
    const wip = now !== null && hasChanges(now);
    if (wip || this.selection.get()?.sha !== WIP_SHA) return;
    this.selection.set(null);
    this.picks.set(NO_PICKS);
  }

  /**
   * The window's AI profiles and the stored AI choice of the tab's repository, as they are
   * now (`home` is the main worktree's path): the repository's AI is asked again when they
   * change. The profiles' first listing is no change: the back end read them for the answer.
   */
  aiSettings(home: string, profiles: unknown, storedAi: unknown): void {
    const before = this.aiAskedWith;
    this.aiAskedWith = { home, profiles, storedAi };
    if (this.ai.setPath(this.path, home)) return;
    const listed = before?.profiles === UNLISTED_PROFILES && profiles !== UNLISTED_PROFILES;
    if (listed && before.home === home && before.storedAi === storedAi) return;
    this.ai.refresh();
  }

  /** What a change of the refs touches: the amended commit, the stashes, the refs, the tracking, the report if it shows, and the graph. */
  private refsChanged(): void {
    this.flow.onRefsChanged();
    this.stashes.refetch();
    this.refs.refetch();
    this.tracking.refetch();
    if (this.reportShown) this.report.refetch();
    this.refetchGraph();
  }

  /** New picks or target: the check starts over and a running squash stops. */
  private picksChanged(): void {
    if (this.picks.get().shas.length < 2) this.squashTarget.set(null);
    this.squashCheck.setInput({ shas: this.picks.get().shas, target: this.squashTarget.get(), refresh: 0 });
    this.squash.picksChanged();
  }

  get hookList(): HookList | null {
    return this.hookListing.get();
  }

  /** Every store the session owns. */
  stores(): Store<unknown>[] {
    return [this.graph, this.status, this.queue, this.drafts, this.hooks, this.notice, this.stashes, this.refs, this.remoteTags, this.tracking, this.report, this.flow, this.runner, this.conflicts, this.sync, this.selection, this.hookListing, this.identity, this.picks, this.squashTarget, this.squashCheck, this.squash, this.edits, this.editor, this.rewrite, this.rebase, this.ai, this.aiRunner, this.messageWriter, this.compose, ...this.answers.stores(), ...this.details.stores()] as Store<unknown>[];
  }

  /** Whether the tab runs something its close must wait for. */
  busy(): boolean {
    return tabBusy({
      local: this.runner.get().busy !== null,
      sync: this.sync.get().running,
      ai: this.aiRunner.running !== null,
      commit: this.flow.get().busy !== null,
      compose: this.compose.get().busy,
      edit: this.rewrite.get().applying,
      squash: this.squash.get().state.kind === 'applying',
    });
  }

  /** Tells the listener whether the tab is busy now and after each change of it; the answer stops it. */
  watchBusy(listener: (busy: boolean) => void): () => void {
    let last = this.busy();
    listener(last);
    const check = () => {
      const now = this.busy();
      if (now === last) return;
      last = now;
      listener(now);
    };
    const offs = [this.runner, this.sync, this.aiRunner, this.flow, this.compose, this.rewrite, this.squash].map((s) => (s as Store<unknown>).subscribe(check));
    return () => {
      for (const off of offs) off();
    };
  }

  /** Why the compose button is disabled, or null. */
  composeReason(): string | null {
    return composeReason(this.ai.get(), this.status.get().status, this.aiRunner.running !== null, this.queue.get().busy);
  }

  /** Stops the tab's loads and drops its answers still on their way and every listener. */
  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    for (const hold of [...this.watches]) hold.release();
    this.located.clear();
    this.rebaseChoice = null;
    this.graph.dispose();
    this.status.stop();
    this.compose.dispose();
    this.sync.stop();
    this.squashCheck.stop();
    this.squash.picksChanged();
    for (const loader of [this.stashes, this.refs, this.tracking, this.report]) loader.dispose();
    this.remoteTags.dispose();
    this.details.dispose();
    this.hookListing.dispose();
    this.ai.dispose();
    this.aiRunner.dispose();
    for (const store of this.stores()) store.release();
  }
}

/** What keeps a tab busy: a local operation, network work other than the background fetch, an
 * AI job, a commit being written, "Commit all" of a plan, an edit or a squash being applied. */
export interface BusyParts {
  local: boolean;
  sync: SyncKind | null;
  ai: boolean;
  commit: boolean;
  compose: boolean;
  edit: boolean;
  squash: boolean;
}

export function tabBusy(p: BusyParts): boolean {
  return p.local || (p.sync !== null && p.sync !== 'autoFetch') || p.ai || p.commit || p.compose || p.edit || p.squash;
}

/** The branches other than the target that hold the commits a squash copies. */
export function copyBranches(check: { branch: string; copies: readonly string[] } | null, refs: { local: readonly { name: string; target: string }[] } | null): string[] {
  if (check === null || check.copies.length === 0 || refs === null) return [];
  const copies = new Set(check.copies);
  return refs.local.filter((b) => b.name !== check.branch && copies.has(b.target)).map((b) => b.name);
}

/** The sessions of a window's tabs, one per repository path. */
export class RepoSessions {
  private readonly open = new Map<string, RepoSession>();
  /** The compose plans of every tab of the window. */
  readonly plans = new ComposePlanStore();

  constructor(
    private readonly api: Api,
    /** Tells the window's repository settings what a tab read or chose as its profile. */
    private readonly identityHooks: (path: string) => IdentityHooks = () => ({}),
    private readonly aiWindow: AiWindow = NO_AI_WINDOW,
    /** The window's author pictures, for the graph's rows. */
    private readonly avatars: GraphAvatars = NO_AVATARS,
  ) {}

  /** The tab's session, made on first use. */
  sessionFor(path: string, prefetch: Prefetch | null): RepoSession {
    let session = this.open.get(path);
    if (!session) {
      session = new RepoSession(this.api, path, prefetch?.path === path ? prefetch : null, this.identityHooks(path), this.aiWindow, this.plans, this.avatars);
      this.open.set(path, session);
    }
    return session;
  }

  /** Disposes the sessions of tabs that closed. */
  keep(paths: readonly string[]): void {
    const kept = new Set(paths);
    for (const [path, session] of this.open) {
      if (kept.has(path)) continue;
      session.dispose();
      this.plans.clear(path);
      this.open.delete(path);
    }
  }

  disposeAll(): void {
    this.keep([]);
    this.plans.release();
  }
}
