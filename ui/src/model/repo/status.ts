// The working-tree status of one tab and the queue every write of its working tree goes
// through, one at a time. A write's answer is the new status and replaces the shown one.

import { reportFailure, toApiError, type VornErrorKind } from '../../lib/error';
import type { RepoStatus } from '../../api/types';
import { Loader, Store } from '../../lib/store';

export interface StatusView {
  status: RepoStatus | null;
  error: string | null;
  /** False when another reload was already asked for while this answer was on its way. */
  latest: boolean;
}

export interface StatusSource {
  getStatus(path: string): Promise<RepoStatus>;
}

export class StatusStore extends Loader<RepoStatus, StatusView> {
  private active = false;
  private loaded = false;
  private prefetched: Promise<RepoStatus> | null;

  constructor(
    private readonly api: StatusSource,
    private readonly path: string,
    prefetched: Promise<RepoStatus> | null = null,
  ) {
    super({ status: null, error: null, latest: true });
    this.prefetched = prefetched;
  }

  start(): void {
    this.active = true;
    if (!this.loaded && !this.loading) this.ask();
  }

  stop(): void {
    this.active = false;
  }

  refetch = (): void => {
    if (this.active) this.ask();
  };

  /** A write's answer: drops a load in flight and makes a fresh one follow it. */
  apply = (status: RepoStatus): void => {
    this.drop();
    this.loaded = true;
    if (this.loading) this.ask();
    this.set({ status, error: null, latest: true });
  };

  // A load queued while the tab was hidden waits for the next refetch.
  protected override due(): boolean {
    return this.active;
  }

  protected fetch(): Promise<RepoStatus> {
    const source = this.prefetched;
    this.prefetched = null;
    return source ?? this.api.getStatus(this.path);
  }

  protected answered(status: RepoStatus): StatusView {
    this.loaded = true;
    return { status, error: null, latest: !this.queued };
  }

  protected failed(kind: VornErrorKind): StatusView {
    if (kind !== this.get().error) reportFailure('getStatus', kind);
    this.loaded = true;
    return { ...this.get(), error: kind };
  }
}

// ---- The write queue -----------------------------------------------------------------------

export type ListSide = 'unstaged' | 'staged';

export interface SentMove {
  side: ListSide;
  paths: ReadonlySet<string> | null;
}

export interface QueueView {
  busy: boolean;
  committing: boolean;
  error: string | null;
  sent: SentMove | null;
  sentRunning: boolean;
}

export interface WriteSource {
  stageFiles(path: string, paths: string[]): Promise<RepoStatus>;
  unstageFiles(path: string, paths: string[]): Promise<RepoStatus>;
  discardFiles(path: string, paths: string[]): Promise<RepoStatus>;
  stageAll(path: string): Promise<RepoStatus>;
  unstageAll(path: string): Promise<RepoStatus>;
  markResolved(path: string, paths: string[]): Promise<RepoStatus>;
  takeSide(path: string, req: { paths: string[]; side: 'ours' | 'theirs' }): Promise<RepoStatus>;
  stashFiles(path: string, req: { paths: string[] }): Promise<{ status: RepoStatus }>;
}

/** A step's answer: a new status for the status store, or nothing to apply. */
export type WriteStep = () => Promise<RepoStatus | null | undefined | void>;

const IDLE: QueueView = { busy: false, committing: false, error: null, sent: null, sentRunning: false };

export class WriteQueue extends Store<QueueView> {
  private generation = 0;
  private running: Promise<unknown> | null = null;
  private showErrors = true;

  constructor(
    private readonly api: WriteSource,
    private path: string,
    private readonly setStatus: (status: RepoStatus) => void,
  ) {
    super(IDLE);
  }

  /** Errors show only while the working changes are on screen; hiding them clears the shown one. */
  setErrorsVisible(visible: boolean): void {
    this.showErrors = visible;
    if (!visible && this.get().error !== null) this.set({ ...this.get(), error: null });
  }

  setPath(path: string): void {
    if (path === this.path) return;
    this.path = path;
    this.generation++;
    this.running = null;
    this.set(IDLE);
  }

  get busy(): boolean {
    return this.get().busy;
  }

  /** Runs a step when no write runs (or, forced, after it); null on success, else the failure's kind; undefined when dropped. */
  submit = (label: string, step: WriteStep, force = false): Promise<string | null | undefined> => this.write(label, step, false, force);

  stage = (paths: string[]) => this.move('stageFiles', 'unstaged', new Set(paths), () => this.api.stageFiles(this.path, paths));
  unstage = (paths: string[]) => this.move('unstageFiles', 'staged', new Set(paths), () => this.api.unstageFiles(this.path, paths));
  stageAll = () => this.move('stageAll', 'unstaged', null, () => this.api.stageAll(this.path));
  unstageAll = () => this.move('unstageAll', 'staged', null, () => this.api.unstageAll(this.path));

  discard = (paths: string[]) => {
    if (!this.get().busy) this.set({ ...this.get(), sent: null, sentRunning: false });
    return this.write('discardFiles', () => this.api.discardFiles(this.path, paths), true, false);
  };

  markResolved = (paths: string[]) => this.write('markResolved', () => this.api.markResolved(this.path, paths), true, false);
  takeSide = (paths: string[], side: 'ours' | 'theirs') =>
    this.write('takeSide', () => this.api.takeSide(this.path, { paths, side }), true, false);

  /** Stashes the changes of these paths only; the answer's status replaces the shown one. */
  stashFiles = (paths: string[]) => this.write('stashFiles', async () => (await this.api.stashFiles(this.path, { paths })).status, false, false);

  private async move(label: string, side: ListSide, paths: ReadonlySet<string> | null, step: WriteStep) {
    let sent: SentMove | null = null;
    if (!this.get().busy) {
      sent = { side, paths };
      this.set({ ...this.get(), sent, sentRunning: true });
    }
    const result = await this.write(label, step, true, false);
    if (sent !== null && this.get().sent === sent) this.set({ ...this.get(), sentRunning: false });
    return result;
  }

  private async write(label: string, step: WriteStep, showError: boolean, force: boolean): Promise<string | null | undefined> {
    const generation = this.generation;
    if (this.running !== null && !force) return undefined;
    while (this.running !== null) {
      await this.running.catch(() => undefined);
      if (generation !== this.generation) return undefined;
    }
    if (generation !== this.generation) return undefined;
    let finish!: () => void;
    this.running = new Promise<void>((r) => (finish = r));
    this.set({ ...this.get(), busy: true, committing: label === 'commit' || label === 'commitPlan', error: null });
    let kind: string | null = null;
    let result: RepoStatus | null | undefined | void = null;
    try {
      result = await step();
    } catch (e) {
      kind = toApiError(e).kind;
      reportFailure(label, kind);
    }
    if (generation === this.generation) {
      this.running = null;
      if (result) this.setStatus(result);
      const error = showError && this.showErrors ? kind : this.get().error;
      this.set({ ...this.get(), busy: false, committing: false, error });
    }
    finish();
    return kind;
  }
}
