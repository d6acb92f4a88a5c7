// What a repository tab asks of the back end besides its stores' own loads: the file
// menu's writes through the write queue, the stash drop, checking out a branch row, and the
// desktop hand-offs (editor, file manager, default program, links). Views call these and
// render; failures come back as the kind the notice shows.

import type { Api } from '../../api/client';
import type { HookList, IgnoreRule } from '../../api/types';
import { reportFailure, toApiError } from '../../lib/error';
import { Store } from '../../lib/store';
import { sameHooks } from '../repo/toolbar';
import type { Notice } from '../repo/operations';
import type { WriteQueue } from '../repo/status';

/** The repository's hook listing, read again after each change of the status; only the latest answer counts. */
export class HookListStore extends Store<HookList | null> {
  private generation = 0;

  constructor(
    private readonly api: Api,
    private readonly path: string,
  ) {
    super(null);
  }

  refresh(): void {
    const generation = ++this.generation;
    this.api.listHooks(this.path).then(
      (list) => generation === this.generation && this.update((old) => (sameHooks(old, list) ? old : list)),
      () => generation === this.generation && this.set(null),
    );
  }

  /** Answers still on their way are dropped. */
  dispose(): void {
    this.generation++;
  }
}

/** A branch row to check out: a local branch, or a remote one by its remote and short name. */
export type CheckoutTarget = { remote: null; name: string } | { remote: string; name: string };

export class RepoActions {
  constructor(
    private readonly api: Api,
    private readonly path: string,
    private readonly queue: WriteQueue,
    private readonly notice: Store<Notice | null>,
  ) {}

  /** Shows a write's failure in the notice. */
  reportWrite = (kind: string | null | undefined): void => {
    if (kind) this.notice.set({ kind: 'failed', error: kind, retry: false });
  };

  /** A desktop hand-off whose failure is logged and shown. */
  private direct(what: string, call: () => Promise<unknown>): Promise<void> {
    return call().then(
      () => undefined,
      (e) => {
        const kind = toApiError(e).kind;
        reportFailure(what, kind);
        this.notice.set({ kind: 'failed', error: kind, retry: false });
      },
    );
  }

  restoreFiles(sha: string, paths: string[], source: 'commit' | 'parent') {
    return this.queue.submit('restoreFiles', () => this.api.restoreFiles(this.path, { sha, paths, source }));
  }

  ignoreFiles(rules: IgnoreRule[], untrack: boolean) {
    return this.queue.submit('ignoreFiles', () => this.api.ignoreFiles(this.path, { rules, untrack }));
  }

  stashDrop(sha: string) {
    return this.queue.submit('stashDrop', () => this.api.stashDrop(this.path, sha).then(() => null));
  }

  checkout(target: CheckoutTarget) {
    const step =
      target.remote === null
        ? () => this.api.checkout(this.path, { target: { kind: 'local', name: target.name }, stash: false })
        : () => this.api.checkoutRemote(this.path, { remote: target.remote!, name: target.name, mode: 'auto', stash: false });
    return this.queue.submit('checkout', async () => (await step()).status, true);
  }

  openInEditor = (file: string) => this.direct('openInEditor', () => this.api.openInEditor(this.path, file));
  openFileDefault = (file: string) => this.direct('openFileDefault', () => this.api.openFileDefault(this.path, file));
  revealFile = (file: string) => this.direct('revealFile', () => this.api.revealFile(this.path, file));
  openFileVersion = (sha: string, file: string) => this.direct('openFileVersion', () => this.api.openFileVersion(this.path, { sha, file }));

  /** The editor opened on a file or the repository; a failure shows as the editor's own notice. */
  openEditorOn(file: string | null): void {
    const call = file === null ? this.api.openRepoInEditor(this.path) : this.api.openInEditor(this.path, file);
    call.catch((e) => this.notice.set({ kind: 'editorFailed', error: toApiError(e).kind }));
  }

  /** A link of a commit message: a failure shows in the notice. */
  openLink(href: string): void {
    this.api.openExternal(href).catch((e) => this.notice.set({ kind: 'failed', error: toApiError(e).kind, retry: false }));
  }

  /** A link of the notice strip: a failure is only logged. */
  openNoticeLink(url: string): void {
    this.api.openExternal(url).catch((e) => reportFailure('openExternal', toApiError(e).kind));
  }
}
