// What the repository screen shows of its tab beyond the session's stores, and how that
// follows the tab: the branches view and the branches' scope (the report is read while either
// needs it), the hook log's place (it closes with the tab, and once the repository has
// neither hooks nor runs), and the diff beside the lists (it stays open only while what it
// shows is shown, and a closed diff gives back its maximised room). While a view shows the
// tab it connects this (`TabView.connect`): the session ties its stores, auto-fetch runs
// while the tab is in front of a focused window, the repository is watched, its changes
// waiting while the tab is hidden, and the terminal drawer's AI sessions run the
// repository's AI tool.

import { Store } from '../../lib/store';
import type { Scope } from '../branches/model';
import { WIP_SHA } from '../details/detailsStore';
import { keepOpen, shownBeside, type OpenedDiff } from '../repo/openDiff';
import { hasChanges } from '../repo/statusCounts';
import type { RepoWatchHold } from '../repo/watch';
import type { TerminalSessions } from '../terminal/sessions';
import type { RepoSession } from './session';

/** A point on the screen, where a popover opens. */
export interface Point {
  x: number;
  y: number;
}

export interface TabViewState {
  branchesOpen: boolean;
  scope: Scope;
  /** Where the hook log opens, or null while it is closed. */
  hookLog: Point | null;
  /** The diff opened beside the lists. */
  opened: OpenedDiff | null;
  /** The diff fills the centre. */
  maximised: boolean;
}

type Change<T> = T | ((now: T) => T);
const apply = <T,>(change: Change<T>, now: T): T => (typeof change === 'function' ? (change as (now: T) => T)(now) : change);

export class TabView extends Store<TabViewState> {
  private active = false;
  private hold: RepoWatchHold | null = null;

  constructor(private readonly session: RepoSession) {
    super({ branchesOpen: false, scope: 'all', hookLog: null, opened: null, maximised: false });
  }

  /**
   * Ties the view's state to the tab's stores and has the session tie its own, start
   * auto-fetch and watch the repository, with the tab in front (`active`) of a window that
   * has the focus (`focused`) or not; the view's terminal drawer follows the repository's
   * AI tool. The answer undoes it all.
   */
  connect(active: boolean, focused: boolean, drawer: { store: Pick<TerminalSessions, 'setAi'> }): () => void {
    const s = this.session;
    const untie = s.connect();
    this.active = active;
    s.sync.start(active, focused);
    s.sync.setActive(active);
    s.setReportShown(this.reportNeeded());
    const hold = s.watch(active);
    this.hold = hold;
    const closeLog = () => this.closeLogIfIdle();
    const keepDiff = () => this.keepDiff();
    const drawerAi = () => {
      const ai = s.ai.get();
      drawer.store.setAi(ai.name, ai.provider);
    };
    const offs = [
      s.ai.subscribe(drawerAi),
      s.hookListing.subscribe(closeLog),
      s.hooks.subscribe(closeLog),
      s.status.subscribe(keepDiff),
      s.selection.subscribe(keepDiff),
      s.details.untrackedSha.subscribe(keepDiff),
      s.picks.subscribe(keepDiff),
    ];
    closeLog();
    keepDiff();
    drawerAi();
    return () => {
      for (const off of offs) off();
      untie();
      s.sync.stop();
      hold.release();
      if (this.hold === hold) this.hold = null;
    };
  }

  /** Whether the tab is the one in front: auto-fetch and the repository's changes wait while it is not, and the hook log closes. */
  setActive = (active: boolean): void => {
    this.active = active;
    this.session.sync.setActive(active);
    this.hold?.setVisible(active);
    this.closeLogIfIdle();
  };

  /** Whether the window has the focus: auto-fetch waits while it has not. */
  setFocused = (focused: boolean): void => {
    this.session.sync.setFocused(focused);
  };

  setBranchesOpen = (open: Change<boolean>): void => {
    this.patch({ branchesOpen: apply(open, this.get().branchesOpen) });
  };

  setScope = (scope: Scope): void => {
    this.patch({ scope });
  };

  /** Opens the hook log at a point (its runs are then seen), or closes it when it is open or there is no point. */
  toggleHookLog = (at: Point | null): void => {
    if (this.get().hookLog !== null || at === null) return this.patch({ hookLog: null });
    this.session.hooks.markSeen();
    this.patch({ hookLog: at });
  };

  closeHookLog = (): void => {
    this.patch({ hookLog: null });
  };

  setOpened = (opened: Change<OpenedDiff | null>): void => {
    const next = apply(opened, this.get().opened);
    this.patch(next === null ? { opened: null, maximised: false } : { opened: next });
  };

  setMaximised = (maximised: Change<boolean>): void => {
    this.patch({ maximised: apply(maximised, this.get().maximised) });
  };

  private reportNeeded(): boolean {
    const { branchesOpen, scope } = this.get();
    return branchesOpen || scope !== 'all';
  }

  private patch(change: Partial<TabViewState>): void {
    const before = this.reportNeeded();
    const now = this.get();
    if (Object.entries(change).every(([k, v]) => Object.is(now[k as keyof TabViewState], v))) return;
    this.set({ ...now, ...change });
    const needed = this.reportNeeded();
    if (needed !== before) this.session.setReportShown(needed);
  }

  private closeLogIfIdle(): void {
    const list = this.session.hookListing.get();
    const hasHooks = list !== null && list.hooks.length > 0;
    if (!this.active || (!hasHooks && this.session.hooks.get().log.length === 0)) this.closeHookLog();
  }

  private keepDiff(): void {
    const s = this.session;
    const status = s.status.get().status;
    const wip = status !== null && hasChanges(status);
    const shown = shownBeside(wip, s.selection.get()?.sha ?? null, WIP_SHA, s.details.untrackedSha.get(), s.picks.get().shas);
    this.setOpened((o) => keepOpen(o, shown));
  }
}
