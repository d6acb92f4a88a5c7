// The diff pane without drawing: the tab's calls behind a file's diff (its loads, the hunk
// and file writes, the preview and its links), and one open pane's writes: each goes to the
// write queue with the fingerprint of the diff the user saw, the pane waits until the diff
// of the new status is in (settling), and a stale diff loads again behind a note that
// clears itself.

import type { Api } from '../../api/client';
import type { DiffRequest, FileChange, HunkRequest, RepoStatus } from '../../api/types';
import type { VornErrorKind } from '../../lib/error';
import { Store } from '../../lib/store';
import { openLink } from '../app/desktop';
import { PreviewLoader, type PreviewKind, type PreviewSource, type PreviewTarget } from '../preview/previewModel';
import { DiffLoader, hunkReason, queuedElsewhere, settle, type HunkAction, type Settle } from './diff';
import { isWorkingSide, wireSide, type OpenSide } from './openDiff';

export const STALE_MS = 3000;

export type DiffApi = Pick<Api, 'getDiff' | 'stageHunk' | 'unstageHunk' | 'discardHunk' | 'stageFiles' | 'unstageFiles' | 'discardFiles' | 'getPreview' | 'openExternal'>;

export type FileAction = 'stageFiles' | 'unstageFiles' | 'discardFiles';

/** The tab's calls behind a file's diff, for the diff pane, its sections by commit, its preview and the rebase review. */
export class DiffCalls implements PreviewSource {
  constructor(
    private readonly api: DiffApi,
    readonly path: string,
  ) {}

  /** A loader of one diff of the tab's repository. */
  loader(req: DiffRequest): DiffLoader {
    return new DiffLoader(this.api, this.path, req);
  }

  previewLoader(target: PreviewTarget | null, kind: PreviewKind | null): PreviewLoader {
    return new PreviewLoader(this.api, this.path, target, kind);
  }

  openLink(url: string): Promise<VornErrorKind | null> {
    return openLink(this.api, url);
  }

  hunk(action: HunkAction, req: HunkRequest): Promise<RepoStatus> {
    return this.api[action](this.path, req);
  }

  files(action: FileAction, paths: string[]): Promise<RepoStatus> {
    return this.api[action](this.path, paths);
  }
}

/** Sends a write through the tab's write queue: null once it ran, undefined when it was not sent, else the failure's kind. */
export type Submit = (label: string, step: () => Promise<RepoStatus | null>) => Promise<string | null | undefined>;

/** What the pane shows of its writes. */
export interface DiffWriteView {
  /** A write waits for its diff; null when none does. */
  settle: Settle;
  /** The last write's failure. */
  error: string | null;
  /** The diff the user saw was out of date: it loads again and a note says so for a while. */
  stale: boolean;
}

/** What the pane was drawn with, handed over after each drawing. */
export interface DiffPaneFacts {
  status: RepoStatus;
  busy: boolean;
  submit: Submit;
}

export interface Clock {
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const REAL_CLOCK: Clock = {
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

// Sides beyond the working tree do not change with the status: they load once.
const UNCHANGING = {};

/** One open pane: its file's diff and the writes made from it. */
export class DiffPaneModel extends Store<DiffWriteView> {
  readonly loader: DiffLoader;
  private facts: DiffPaneFacts | null = null;
  private wasBusy: boolean | null = null;
  private ownWrite = false;
  private staleTimer: unknown = null;

  constructor(
    private readonly calls: Pick<DiffCalls, 'loader' | 'hunk' | 'files'>,
    private readonly file: FileChange,
    private readonly side: OpenSide,
    private readonly ignoreWhitespace: boolean,
    private readonly clock: Clock = REAL_CLOCK,
  ) {
    super({ settle: null, error: null, stale: false });
    this.loader = calls.loader(this.request());
  }

  private request(): DiffRequest {
    return { path: this.file.path, oldPath: this.file.oldPath, side: wireSide(this.side), ignoreWhitespace: this.ignoreWhitespace };
  }

  /** The diff loaded for the pane's file, or null while none is. */
  diff() {
    const d = this.loader.get().diff;
    return d !== null && d.path === this.file.path ? d : null;
  }

  /** Whether the file is still in its list of the status (always, beyond the working tree). */
  inList(status: RepoStatus): boolean {
    if (!isWorkingSide(this.side)) return true;
    return (this.side === 'unstaged' ? status.unstaged : status.staged).some((f) => f.path === this.file.path);
  }

  /** Loads the diff again when the working tree's status moved; other sides load once. */
  refresh(status: RepoStatus): void {
    this.loader.refresh(isWorkingSide(this.side) ? status : UNCHANGING);
  }

  /** Why the hunk actions are off, or null when they may run. */
  hunkReason(busy: boolean): string | null {
    return hunkReason(this.ignoreWhitespace, busy, this.get().settle !== null, this.diff() !== null);
  }

  /** Whether the file's own buttons are off. */
  filesOff(status: RepoStatus, busy: boolean): boolean {
    return !this.inList(status) || busy || this.get().settle !== null;
  }

  /**
   * After each drawing: a write started elsewhere turns a settling one into a queued one;
   * the status moved and the diff of the new status arrived ends it.
   */
  follow(facts: DiffPaneFacts): void {
    this.facts = facts;
    const wasBusy = this.wasBusy ?? facts.busy;
    this.wasBusy = facts.busy;
    const old = this.get().settle;
    let next = old;
    if (facts.busy && !wasBusy && old !== null && 'before' in old && !old.queued && !this.ownWrite) next = queuedElsewhere(old);
    const view = this.loader.get();
    const settled = settle(old, { inList: this.inList(facts.status), busy: facts.busy, status: facts.status, answered: view.answered, loadedFor: view.loadedFor });
    if (settled !== old) next = settled;
    if (next !== old) this.update((v) => ({ ...v, settle: next }));
  }

  /** A hunk's action; a discard sends the fingerprint of the diff its question was asked about. */
  async runHunk(action: HunkAction, hunk: number, fingerprint: string | null = null): Promise<void> {
    const diff = this.diff();
    if (!diff || !this.facts || this.facts.busy || this.get().settle !== null) return;
    const req: HunkRequest = { diff: { ...this.request(), side: wireSide(this.side) }, hunk, fingerprint: fingerprint ?? diff.fingerprint };
    await this.write(action, () => this.calls.hunk(action, req));
  }

  /** The whole file's action; a rename takes its old path along. */
  async runFiles(action: FileAction): Promise<void> {
    if (!this.facts || this.filesOff(this.facts.status, this.facts.busy)) return;
    const f = this.file;
    const paths = f.oldPath && f.oldPath !== f.path ? [f.path, f.oldPath] : [f.path];
    await this.write(action, () => this.calls.files(action, paths));
  }

  private async write(label: string, step: () => Promise<RepoStatus>): Promise<void> {
    const facts = this.facts!;
    this.update((v) => ({ ...v, settle: { before: facts.status }, error: null }));
    this.ownWrite = true;
    const kind = await facts.submit(label, step);
    this.ownWrite = false;
    this.afterWrite(kind);
  }

  private afterWrite(kind: string | null | undefined): void {
    if (kind === null) return;
    if (kind === undefined) return this.update((v) => ({ ...v, settle: null }));
    if (kind === 'staleDiff') {
      const mark = this.loader.reload();
      this.update((v) => ({ ...v, settle: { mark }, stale: true }));
      if (this.staleTimer !== null) this.clock.clearTimeout(this.staleTimer);
      this.staleTimer = this.clock.setTimeout(() => {
        this.staleTimer = null;
        this.update((v) => ({ ...v, stale: false }));
      }, STALE_MS);
      return;
    }
    this.update((v) => ({ ...v, settle: null, error: kind }));
  }

  dispose(): void {
    this.loader.stop();
    if (this.staleTimer !== null) this.clock.clearTimeout(this.staleTimer);
    this.staleTimer = null;
  }
}
